#pragma once
// The application object. Its notify() is the hook for failures escaping UI callbacks: every
// event handler, timer and slot of the UI thread runs inside it.

#include <QApplication>

namespace copier::app {

class AppApplication : public QApplication {
  public:
    AppApplication(int& argc, char** argv);

    // Delivers the event; a failure escaping the receiver goes to report_ui_callback_failure
    // ("tk_callback_exception:" and the "Tk Error" dialog) and the loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace copier::app
