/*
 * Wraps Qt's event delivery so that an exception leaving a handler is reported and answered with
 * false instead of unwinding through the event loop.
 */
#include "app/app_application.h"

#include "app/crash_handlers.h"

namespace copier::app {

AppApplication::AppApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool AppApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_ui_callback_failure(std::current_exception());
        return false;
    }
}

}  // namespace copier::app
