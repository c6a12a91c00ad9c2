#pragma once
// The handlers for failures that escape: UI callbacks ("tk_callback_exception:" and a "Tk Error"
// dialog), the bodies of other threads ("thread_exception:", the thread ends, the process goes
// on) and the main flow ("fatal_exception:", the process ends).
//
// Where the failures come from:
// - UI callbacks: AppApplication::notify catches what escapes any event handler, timer or slot;
//   the result polls and the log pump catch at their own edge and report here as well.
// - Threads: every thread body runs through copier::threads::run_guarded (core/thread_guard.h),
//   whose handler these hooks install.
// - Main flow: main() runs its body through run_main_guarded; std::terminate is the last resort.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/logger.h"

namespace copier::app {

class Dialogs;

// Installs the three handlers (UI callbacks, threads, process), keeping `log` and `dialogs` for
// the life of the process; a later call replaces them. Call right after the logger is built.
void install_crash_hooks(logging::LoggerPtr log, std::shared_ptr<Dialogs> dialogs);

// The handlers themselves. Each logs at error level the record's first line and then the trace;
// a failure while logging (or, for UI callbacks, while showing the dialog) is swallowed. Before
// the hooks are installed they write to standard error.
void report_ui_callback_failure(std::exception_ptr e) noexcept;  // UI thread only
void report_thread_failure(std::exception_ptr e) noexcept;       // any thread
void report_fatal_failure(std::exception_ptr e) noexcept;        // any thread

// Runs the program's main flow and returns its exit code; a failure escaping it is reported as
// fatal and gives EXIT_FAILURE.
int run_main_guarded(const std::function<int()>& main_flow) noexcept;

}  // namespace copier::app
