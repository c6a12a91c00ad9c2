#pragma once
// The application object. Its notify() is the hook for failures escaping UI callbacks: every
// event handler, timer and slot of the UI thread runs inside it. It gives every window the
// program's icon.

#include <QApplication>
#include <QIcon>

namespace copier::app {

// The program's icon (src/app/resources/mt5_slave.ico, built into the program) with each of
// the file's sizes; the same one Windows shows for the program's file, taskbar and shortcuts.
// Null only where Qt cannot read .ico files.
QIcon app_icon();

class AppApplication : public QApplication {
  public:
    AppApplication(int& argc, char** argv);

    // Delivers the event; a failure escaping the receiver goes to report_ui_callback_failure
    // ("tk_callback_exception:" and the "Tk Error" dialog) and the loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace copier::app
