/*
 * Builds a red strip that appears and disappears with the engine state's loss_guard_trip. The
 * constructor lays out a wrapping label and the resume button and leaves the frame hidden;
 * show_state rewrites the label for each trip it is given. A press only runs the callback: the
 * banner stays up until a state without a trip arrives.
 */
#include "app/guard_banner.h"

#include <utility>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace copier::app {

namespace {

// QString::number uses the C locale, so 1234.5 becomes "1234.50" whatever the window's language.
QString money(double value) {
    return QString::number(value, 'f', 2);
}

}  // namespace

GuardBanner::GuardBanner(std::function<void()> resume, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("guard_banner"));
    // QLabel is itself a QFrame, so the object name in the selector keeps the background rule to
    // the banner.
    setStyleSheet(
        QStringLiteral("QFrame#guard_banner { background: #b00020; }"
                       "QFrame#guard_banner QLabel { color: white; font-weight: bold; }"));
    setAccessibleName(QCoreApplication::translate("GuardBanner", "Daily loss limit"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    resume_ = new QPushButton(QCoreApplication::translate("GuardBanner", "Resume copying"), this);
    row->addWidget(resume_);
    connect(resume_, &QPushButton::clicked, this, [resume = std::move(resume)] {
        // Calling an empty std::function would throw std::bad_function_call.
        if (resume) resume();
    });
    hide();
}

void GuardBanner::show_state(const engine::EngineState& state) {
    if (!state.loss_guard_trip) {
        hide();
        return;
    }
    const QString text = guard_banner_text(*state.loss_guard_trip);
    text_->setText(text);
    text_->setAccessibleName(text);
    show();
}

// Equity 9450, start 10000 and limit 500 read as "equity 9450.00 against a day start balance of
// 10000.00 (limit 500.00)".
QString guard_banner_text(const engine::GuardTrip& trip) {
    QString text =
        QCoreApplication::translate("GuardBanner",
                                    "Daily loss limit reached: equity %1 against a day start "
                                    "balance of %2 (limit %3). New trades are not copied.")
            .arg(money(trip.equity), money(trip.start), money(trip.limit));
    if (trip.action == engine::GuardAction::CloseAll)
        text += QLatin1Char(' ') +
                QCoreApplication::translate("GuardBanner", "The copies were closed.");
    return text;
}

QString skipped_count_text(std::size_t count) {
    return QCoreApplication::translate("GuardBanner", "Skipped signals: %1")
        .arg(static_cast<qulonglong>(count));
}

}  // namespace copier::app
