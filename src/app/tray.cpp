/*
 * Shows the copier's state and alerts in the system tray and keeps the minimize-to-tray choice on
 * disk. The constructor reads the preference, then builds the menu, the icon, a one-second timer
 * and a hidden note panel. View batches enter through take_batch, which repaints the icon on a
 * change of state and turns alerts into notifications; the timer asks the same alerts_ object, so
 * a silent hub is noticed between batches. Alerts meet in notify, which records them in shown_ and
 * picks the tray message or the note inside the window. User actions leave through the hooks, each
 * tested for being set before it is called.
 */
#include "app/tray.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/app_application.h"
#include "core/atomic_file.h"
#include "core/json.h"

namespace copier::app {

namespace {

constexpr int NOTE_SHOWN_MS = 8000;

// The length comes from the string, so a zero byte inside it does not cut the text short.
QString qtext(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor state_colour(history::CopyingState state) {
    switch (state) {
        case history::CopyingState::Copying:
            return QColor(0x2e, 0x9e, 0x4f);
        case history::CopyingState::Retrying:
            return QColor(0xe0, 0x9a, 0x1b);
        case history::CopyingState::Stopped:
            return QColor(0x8a, 0x8a, 0x8a);
        case history::CopyingState::GuardTripped:
            return QColor(0xd0, 0x31, 0x2d);
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators points there
    // when a state is added. This line serves only a value outside the enumerators.
    return Qt::gray;
}

}  // namespace

UiPrefs load_ui_prefs(const std::filesystem::path& file) {
    UiPrefs prefs;
    try {
        std::error_code ec;
        // With the error_code form a failed lookup does not throw; it counts as a missing file and
        // gives the defaults.
        if (!std::filesystem::exists(file, ec)) return prefs;
        const json::Json doc = json::Json::parse(files::read_file(file));
        // Only a real JSON boolean is taken: a missing member, or a value such as 1 or "true",
        // leaves the default.
        if (const json::Json* v = json::member(doc, "minimize_to_tray"); v && v->is_boolean())
            prefs.minimize_to_tray = v->get<bool>();
    } catch (...) {
        // A damaged preference file costs only the preference.
    }
    return prefs;
}

void save_ui_prefs(const std::filesystem::path& file, const UiPrefs& prefs) {
    // Other members (history_retention_days) stay as they are.
    json::Json doc = json::Json::object();
    // When reading or parsing throws, doc is still the empty object made above, so the save goes
    // on with this one member.
    try {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) doc = json::Json::parse(files::read_file(file));
    } catch (...) {
    }
    // A file can parse and still hold an array or a number, which cannot be indexed by a member
    // name; it is replaced by an object.
    if (!doc.is_object()) doc = json::Json::object();
    doc["minimize_to_tray"] = prefs.minimize_to_tray;
    // A few bytes the window rewrites when a box is ticked: not worth waiting for the disk.
    files::write_file_atomic(file, doc.dump(2) + "\n", 0666, false);
}

QIcon state_icon(history::CopyingState state) {
    const QIcon program = app_icon();
    QIcon icon;
    // The icon is drawn separately at each size, so the ring and the dot stay in proportion
    // instead of being scaled from one picture.
    for (const int size : {16, 20, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF dot(0, 0, size, size);
        if (!program.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawPixmap(QRect(0, 0, size, size), program.pixmap(size, size));
            // A white ring keeps the dot apart from the icon's own colours.
            const double d = size * 0.5;
            // The dot fills the lower right quarter: at size 32, d is 16 and the square starts at
            // (16, 16), with a ring 2 wide. The ring is never thinner than 1.
            dot = QRectF(size - d, size - d, d, d);
            p.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        } else {
            p.setPen(QPen(QColor(0, 0, 0, 110), std::max(1, size / 16)));
            const double m = size / 10.0;
            // Without the program's icon the dot takes nearly the whole picture: at size 32 the
            // margin is 3.2 on each side, leaving 25.6.
            dot.adjust(m, m, -m, -m);
        }
        p.setBrush(state_colour(state));
        // A pen draws half its width outside the outline. Moving the outline in by that half keeps
        // the ring from being cut at the picture's edge: a pen 2 wide turns the 16 wide dot into
        // an ellipse 14 wide.
        const double inset = p.pen().widthF() / 2;
        p.drawEllipse(dot.adjusted(inset, inset, -inset, -inset));
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString CopierTray::title_of(const history::Alert& a) {
    switch (a.kind) {
        case history::Alert::Kind::HubLost:
            return tr("Hub connection lost");
        case history::Alert::Kind::CopyFailed:
            return tr("Copy failed");
        case history::Alert::Kind::CopySkipped:
            return tr("Copy skipped by a rule");
        case history::Alert::Kind::Unmapped:
            return tr("Positions left unmapped");
        case history::Alert::Kind::UpdateAvailable:
            return tr("Update available");
    }
    return {};
}

QString CopierTray::text_of(const history::Alert& a) {
    // Event and ticket are joined once here for both copy alerts; without a ticket there is no
    // trailing space.
    QString what = qtext(a.event);
    if (!a.ticket.empty()) what += QLatin1Char(' ') + qtext(a.ticket);
    switch (a.kind) {
        case history::Alert::Kind::HubLost:
            return tr("No hub connection for more than 30 s; the copier keeps trying.");
        case history::Alert::Kind::CopyFailed:
        case history::Alert::Kind::CopySkipped: {
            // Both values go into one arg call, so a "%2" that happens to stand in the event is
            // not taken for a placeholder.
            QString text = QStringLiteral("%1: %2").arg(what, qtext(a.reason));
            // The count includes the alert being shown: a count of 3 adds "(2 more in the History
            // tab)", a count of 1 adds nothing.
            if (a.count > 1) {
                text += QLatin1Char(' ') +
                        tr("(%n more in the History tab)", nullptr, static_cast<int>(a.count - 1));
            }
            return text;
        }
        case history::Alert::Kind::Unmapped:
            // The count is passed to tr as the number for %n, which lets a translation choose its
            // singular or plural form.
            return tr(
                "%n open position(s) of this magic number could not be paired with a master "
                "ticket at Connect MT5.",
                nullptr, static_cast<int>(a.count));
        case history::Alert::Kind::UpdateAvailable:
            // For this kind the alert's reason carries the version.
            return tr("Version %1 is available.").arg(qtext(a.reason));
    }
    return {};
}

CopierTray::CopierTray(QWidget* window, std::filesystem::path ui_prefs_file, Hooks hooks)
    : window_(window), prefs_file_(std::move(ui_prefs_file)), hooks_(std::move(hooks)) {
    prefs_ = load_ui_prefs(prefs_file_);

    // The menu, icon, timers and note are children of window_, which deletes them; the pointers
    // kept here own nothing. The lambdas hold this with window_ as their context, so this object
    // has to live as long as those signals can still arrive.
    menu_ = new QMenu(window_);
    QAction* show = menu_->addAction(tr("Show window"));
    QObject::connect(show, &QAction::triggered, window_, [this] {
        if (hooks_.show_window) hooks_.show_window();
    });
    copying_action_ = menu_->addAction(tr("Stop copying"));
    QObject::connect(copying_action_, &QAction::triggered, window_, [this] {
        // The switch is read at the moment of the click and its opposite is requested, whatever
        // the menu text says.
        if (hooks_.copying_on && hooks_.set_copying) hooks_.set_copying(!hooks_.copying_on());
    });
    // The text is chosen each time the menu opens, because copying can also change elsewhere. An
    // unset hook reads as off.
    QObject::connect(menu_, &QMenu::aboutToShow, window_, [this] {
        const bool on = hooks_.copying_on && hooks_.copying_on();
        copying_action_->setText(on ? tr("Stop copying") : tr("Resume copying"));
    });
    minimize_action_ = menu_->addAction(tr("Minimize to tray on close"));
    minimize_action_->setCheckable(true);
    // Set before the connect below, so restoring the stored choice does not call
    // set_minimize_to_tray.
    minimize_action_->setChecked(prefs_.minimize_to_tray);
    QObject::connect(minimize_action_, &QAction::toggled, window_,
                     [this](bool on) { set_minimize_to_tray(on); });
    menu_->addSeparator();
    QAction* quit = menu_->addAction(tr("Quit"));
    QObject::connect(quit, &QAction::triggered, window_, [this] {
        if (hooks_.quit) hooks_.quit();
    });

    icon_ = new QSystemTrayIcon(state_icon(state_), window_);
    icon_->setContextMenu(menu_);
    icon_->setToolTip(tr("Copier: stopped"));
    QObject::connect(icon_, &QSystemTrayIcon::activated, window_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && hooks_.show_window)
                             hooks_.show_window();
                     });
    // An icon that was never shown also matters to notify, which then uses the note in the window.
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();

    // A batch comes only when something changes: the hub's silence is timed here.
    tick_ = new QTimer(window_);
    tick_->setInterval(1000);
    QObject::connect(tick_, &QTimer::timeout, window_, [this] {
        // Qt does not support exceptions leaving a slot, so a failure is dropped here and the next
        // tick tries again.
        try {
            if (auto lost = alerts_.on_tick(history::CopyAlerts::Clock::now())) notify(*lost);
        } catch (...) {
        }
    });
    tick_->start();

    // The note is in no layout of the window, so it floats over the content; place_note sets its
    // position. The filled background keeps what lies beneath from showing through.
    note_ = new QFrame(window_);
    note_->setFrameShape(QFrame::StyledPanel);
    note_->setAutoFillBackground(true);
    note_->setAccessibleName(tr("Notification"));
    auto* layout = new QVBoxLayout(note_);
    note_title_ = new QLabel(note_);
    QFont bold = note_title_->font();
    bold.setBold(true);
    note_title_->setFont(bold);
    note_text_ = new QLabel(note_);
    note_text_->setWordWrap(true);
    layout->addWidget(note_title_);
    layout->addWidget(note_text_);
    note_->hide();
    note_hide_ = new QTimer(window_);
    note_hide_->setSingleShot(true);
    QObject::connect(note_hide_, &QTimer::timeout, note_, &QWidget::hide);
}

CopierTray::~CopierTray() = default;

void show_at_start(QWidget* window, bool minimized, bool tray_available) {
    if (!minimized) {
        window->show();
    } else if (!tray_available) {
        window->showMinimized();
    }
    // Else it stays hidden: the tray icon (shown with the tray) brings it up.
}

void CopierTray::take_batch(const engine::ViewBatch& batch) {
    const history::CopyingState state = history::copying_state_of(batch.state);
    // state_ starts as Stopped, so without state_known_ a first batch that says Stopped would look
    // like no change. Later batches repaint the icon only when the state differs.
    if (!state_known_ || state != state_) {
        state_known_ = true;
        state_ = state;
        icon_->setIcon(state_icon(state));
        switch (state) {
            case history::CopyingState::Copying:
                icon_->setToolTip(tr("Copier: copying"));
                break;
            case history::CopyingState::Retrying:
                icon_->setToolTip(tr("Copier: retrying"));
                break;
            case history::CopyingState::Stopped:
                icon_->setToolTip(tr("Copier: stopped"));
                break;
            case history::CopyingState::GuardTripped:
                icon_->setToolTip(tr("Copier: stopped by a safety guard"));
                break;
        }
    }
    // This runs for every batch, changed state or not, and after the icon is updated, so a
    // notification appears beside the new colour.
    for (const history::Alert& alert : alerts_.on_batch(batch, history::CopyAlerts::Clock::now())) {
        notify(alert);
    }
}

void CopierTray::update_available(const std::string& version) {
    notify(history::CopyAlerts::update_available(version));
}

bool CopierTray::hide_instead_of_close() const {
    // The tray is checked again at each close: without one, a hidden window would have no icon to
    // bring it back.
    return prefs_.minimize_to_tray && QSystemTrayIcon::isSystemTrayAvailable();
}

void CopierTray::set_minimize_to_tray(bool on) {
    if (prefs_.minimize_to_tray == on) return;
    // Stored before the menu box is touched: setChecked emits toggled, which calls this method
    // again, and that inner call must find the value already equal and return. The file is then
    // written once.
    prefs_.minimize_to_tray = on;
    if (minimize_action_->isChecked() != on) minimize_action_->setChecked(on);
    try {
        save_ui_prefs(prefs_file_, prefs_);
    } catch (...) {
        // Kept for this run; the next start reads the default.
    }
}

void CopierTray::notify(const history::Alert& alert) {
    const QString title = title_of(alert);
    const QString text = text_of(alert);
    // Recorded before the way of showing is chosen, so shown_ holds the alert in either case.
    shown_.push_back({title, text});
    const bool warning = alert.kind != history::Alert::Kind::UpdateAvailable;
    // A tray alone is not enough: it must support messages and the icon must be visible. Otherwise
    // the note is used.
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages() &&
        icon_->isVisible()) {
        icon_->showMessage(title, text,
                           warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                           NOTE_SHOWN_MS);
    } else {
        show_note(title, text);
    }
}

void CopierTray::show_note(const QString& title, const QString& text) {
    note_title_->setText(title);
    note_text_->setText(text);
    // The labels are filled first because the note's size is measured from their text.
    place_note();
    note_->show();
    note_->raise();
    // Starting a running timer restarts it: a second note 5 s after the first replaces its text
    // and stays its own full 8 s.
    note_hide_->start(NOTE_SHOWN_MS);
}

void CopierTray::place_note() {
    // The width follows the window between 200 and 360: a window 300 wide gives 276, one 1000 wide
    // gives 360, one 180 wide gives 200.
    const int width = std::min(360, std::max(200, window_->width() - 24));
    // The width is fixed before adjustSize, since the height of the wrapped text depends on it.
    note_->setFixedWidth(width);
    note_->adjustSize();
    // Leaves 12 pixels to the right and below: a 360 by 80 note in a 1000 by 700 window goes to
    // (628, 608).
    note_->move(window_->width() - note_->width() - 12, window_->height() - note_->height() - 12);
}

}  // namespace copier::app
