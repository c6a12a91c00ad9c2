#pragma once
// The edge of every thread the application starts. C++ has no process-wide hook for a failure
// that escapes a thread's body (std::thread would call std::terminate), so each body runs
// through run_guarded, which hands such a failure to the installed handler and lets only that
// thread end.

#include <exception>
#include <functional>
#include <string_view>

namespace copier::threads {

using FailureHandler = std::function<void(std::exception_ptr)>;

// Installs the process-wide handler for failures escaping thread bodies (empty: the default,
// which writes "thread_exception:" and the trace to standard error). Any thread may call it.
void set_failure_handler(FailureHandler handler);

// Names the calling thread (shown by debuggers and `ps -L`); names longer than the platform
// allows are cut. Failures are ignored.
void set_current_thread_name(std::string_view name);

// Names the calling thread `thread_name` (when not empty) and runs `body`. A failure escaping
// the body goes to the failure handler; a failure of the handler itself is swallowed.
void run_guarded(std::string_view thread_name, const std::function<void()>& body) noexcept;

}  // namespace copier::threads
