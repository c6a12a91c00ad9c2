#include "app/dialogs.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace copier::app {

namespace {

// Texts are shown as plain text: a failure message or a hub's text that happens to look like
// markup must be shown as it is, not rendered.
QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
                                 const std::string& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), buttons,
                    parent);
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
