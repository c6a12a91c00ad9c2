/*
 * Wraps an action in a closure that owns it, the logger and the dialogs, so a failure ends in a
 * report and not in the caller.
 */
#include "app/safe_action.h"

#include "app/crash_handlers.h"
#include "app/dialogs.h"
#include "core/errors.h"

namespace copier::app {

std::function<void()> safe(std::function<void()> action, logging::LoggerPtr log,
                           std::shared_ptr<Dialogs> dialogs) {
    return [action = std::move(action), log = std::move(log), dialogs = std::move(dialogs)] {
        try {
            action();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // Separate try blocks let the dialog still appear when logging fails.
            try {
                if (log) log->exception("ui_action_failed", failure);
            } catch (...) {
            }
            try {
                if (dialogs) dialogs->error("Error", failure_dialog_text(failure));
            } catch (...) {
            }
        }
    };
}

}  // namespace copier::app
