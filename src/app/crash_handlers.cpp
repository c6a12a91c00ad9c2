/*
 * Routes escaped exceptions to the log, and those of UI callbacks to a dialog as well, through one
 * shared Hooks record. install_crash_hooks swaps that record under a mutex and registers the
 * thread and terminate handlers. Each report function first takes its own snapshot, so a
 * replacement made during a report leaves the old logger and dialogs alive until it ends. Failures
 * while reporting are swallowed, because an exception leaving a noexcept function would call
 * std::terminate.
 */
#include "app/crash_handlers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/dialogs.h"
#include "core/errors.h"
#include "core/thread_guard.h"

namespace copier::app {

namespace {

struct Hooks {
    logging::LoggerPtr log;
    std::shared_ptr<Dialogs> dialogs;
};

std::mutex hooks_mutex;
std::shared_ptr<const Hooks> installed;

// Copies the pointer and releases the lock before any logging or dialog, so an open modal box
// cannot hold up another thread's report.
std::shared_ptr<const Hooks> current_hooks() {
    std::lock_guard lock(hooks_mutex);
    return installed;
}

// Logs "{head}" and the trace as one error record, or writes them to standard error when no
// logger is installed yet.
void log_failure(const Hooks* hooks, const char* head, std::exception_ptr e) noexcept {
    try {
        if (hooks && hooks->log) {
            hooks->log->exception(head, e);
            return;
        }
        const std::string text = std::string(head) + "\n" + format_trace(e) + "\n";
        std::fputs(text.c_str(), stderr);
    } catch (...) {
    }
}

[[noreturn]] void on_terminate() noexcept {
    static std::atomic_flag reported = ATOMIC_FLAG_INIT;
    // The flag lets only the first entry report; a later one, such as a terminate raised by the
    // reporting itself, goes straight to abort.
    if (!reported.test_and_set()) {
        if (std::exception_ptr e = std::current_exception()) {
            report_fatal_failure(e);
        } else {
            try {
                // Destroying a joinable std::thread, for one, gets here with no exception in
                // flight, so one is made to give the report a text.
                report_fatal_failure(std::make_exception_ptr(
                    RuntimeError("std::terminate called without an active exception")));
            } catch (...) {
            }
        }
    }
    // A terminate handler must not return to its caller.
    std::abort();
}

}  // namespace

void install_crash_hooks(logging::LoggerPtr log, std::shared_ptr<Dialogs> dialogs) {
    auto hooks = std::make_shared<const Hooks>(Hooks{std::move(log), std::move(dialogs)});
    {
        // UI callbacks: AppApplication::notify and the timer chains report through these hooks.
        std::lock_guard lock(hooks_mutex);
        installed = std::move(hooks);
    }
    threads::set_failure_handler([](std::exception_ptr e) { report_thread_failure(e); });
    std::set_terminate(on_terminate);
}

void report_ui_callback_failure(std::exception_ptr e) noexcept {
    const auto hooks = current_hooks();
    log_failure(hooks.get(), "tk_callback_exception:", e);
    try {
        if (hooks && hooks->dialogs) hooks->dialogs->error("Tk Error", failure_dialog_text(e));
    } catch (...) {
    }
}

void report_thread_failure(std::exception_ptr e) noexcept {
    const auto hooks = current_hooks();
    log_failure(hooks.get(), "thread_exception:", e);
}

void report_fatal_failure(std::exception_ptr e) noexcept {
    const auto hooks = current_hooks();
    log_failure(hooks.get(), "fatal_exception:", e);
    try {
        // The process is about to end: whatever the file outlet buffers must reach the disk.
        if (hooks && hooks->log)
            if (auto impl = hooks->log->impl()) impl->flush();
    } catch (...) {
    }
}

int run_main_guarded(const std::function<int()>& main_flow) noexcept {
    try {
        return main_flow();
    } catch (...) {
        report_fatal_failure(std::current_exception());
        return EXIT_FAILURE;
    }
}

}  // namespace copier::app
