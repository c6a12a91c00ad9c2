#pragma once
// Failures raised inside modules. Each one records the call stack where it was raised, so that
// the logger's error-with-trace form can say where a failure arose.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace copier {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message);
    // Demangled frames, innermost first, captured at construction. The raw addresses are taken
    // when the failure is raised; turning them into names waits until someone asks, since most
    // failures are caught and handled without ever being printed.
    const std::vector<std::string>& stack() const noexcept;
    // Short kind name written in traces, e.g. "ValueError".
    virtual const char* kind() const noexcept { return "Error"; }

  private:
    struct Trace;
    // Shared so that copying the failure (as throw and exception_ptr do) stays cheap and cannot
    // throw.
    std::shared_ptr<Trace> trace_;
};

// A value outside what an operation accepts (bad length, bad field, ...).
class ValueError : public Error {
  public:
    using Error::Error;
    const char* kind() const noexcept override { return "ValueError"; }
};

// The peer closed, reset or could not be reached.
class ConnectionError : public Error {
  public:
    using Error::Error;
    const char* kind() const noexcept override { return "ConnectionError"; }
};

// A socket or HTTP operation ran past its time-out.
class TimeoutError : public Error {
  public:
    using Error::Error;
    const char* kind() const noexcept override { return "TimeoutError"; }
};

// Any other failure with a message for the user or the log.
class RuntimeError : public Error {
  public:
    using Error::Error;
    const char* kind() const noexcept override { return "RuntimeError"; }
};

// Multi-line trace of a failure: "Traceback (most recent call last):", the frames where it
// arose, outermost first (when known), then "{kind}: {message}". No trailing newline.
// The window translates it (context "Notice").
inline constexpr std::string_view SEE_LOG_NOTE = "See logs/slave.log";

// The failure's message text ("unknown exception" for a value that is not a std::exception).
std::string failure_message(std::exception_ptr e);
// "{message}\n\nVer logs/slave.log": the text of the "Error" and "Tk Error" dialogs.
std::string failure_dialog_text(std::exception_ptr e);

std::string format_trace(const std::exception& e);
// Same for any thrown value; one that is not a std::exception is an "unknown exception", and an
// empty pointer gives "(no failure)".
std::string format_trace(std::exception_ptr e);

// The system's text for an error code, never empty: an errno value on POSIX systems; on Windows
// a GetLastError or WSAGetLastError code, in UTF-8 ("error N" when the system has no text).
std::string system_error_text(int code);

// Readable name of a type as the compiler mangled it ("std::out_of_range", ...).
std::string demangle(const char* mangled);

}  // namespace copier
