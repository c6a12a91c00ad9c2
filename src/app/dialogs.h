#pragma once
// The window's modal message boxes behind an interface, so that tests can record them and give
// the answers.

#include <string>

#include <QPointer>

class QWidget;

namespace copier::app {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void error(const std::string& title, const std::string& text) = 0;
    virtual void warning(const std::string& title, const std::string& text) = 0;
    virtual void info(const std::string& title, const std::string& text) = 0;
    // True when the user answers yes.
    virtual bool yes_no(const std::string& title, const std::string& text) = 0;
};

// QMessageBox dialogs over `parent` (none: application-modal without a parent). The parent is
// held weakly, so dialogs still work after the window is gone. UI thread only.
class MessageBoxDialogs final : public Dialogs {
  public:
    explicit MessageBoxDialogs(QWidget* parent = nullptr);
    void set_parent(QWidget* parent);

    void error(const std::string& title, const std::string& text) override;
    void warning(const std::string& title, const std::string& text) override;
    void info(const std::string& title, const std::string& text) override;
    bool yes_no(const std::string& title, const std::string& text) override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace copier::app
