#include "app/dialogs.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include "core/errors.h"

namespace copier::app {

namespace {

// Texts are shown as plain text: a failure message or a hub's text that happens to look like
// markup must be shown as it is, not rendered.
// The engine's and the updater's texts are English; they are shown in the window's language. A
// text with no translation (a failure's own message) is shown as it is, and the note that
// closes a failure's text is translated on its own.
QString translated(const std::string& text) {
    const std::string note = "\n\n" + std::string(copier::SEE_LOG_NOTE);
    if (text.size() > note.size() &&
        text.compare(text.size() - note.size(), note.size(), note) == 0) {
        return QString::fromStdString(text.substr(0, text.size() - note.size())) +
               QStringLiteral("\n\n") + QCoreApplication::translate("Notice", "See logs/slave.log");
    }
    return QCoreApplication::translate("Notice", text.c_str());
}

QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
                                 const std::string& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, translated(title), translated(text), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

MessageBoxDialogs::MessageBoxDialogs(QWidget* parent) : parent_(parent) {}

void MessageBoxDialogs::set_parent(QWidget* parent) {
    parent_ = parent;
}

void MessageBoxDialogs::error(const std::string& title, const std::string& text) {
    show(parent_.data(), QMessageBox::Critical, title, text, QMessageBox::Ok);
}

void MessageBoxDialogs::warning(const std::string& title, const std::string& text) {
    show(parent_.data(), QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void MessageBoxDialogs::info(const std::string& title, const std::string& text) {
    show(parent_.data(), QMessageBox::Information, title, text, QMessageBox::Ok);
}

bool MessageBoxDialogs::yes_no(const std::string& title, const std::string& text) {
    return show(parent_.data(), QMessageBox::Question, title, text,
                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace copier::app
