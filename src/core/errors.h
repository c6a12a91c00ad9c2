#pragma once
// Failures raised inside modules. Each one records the call stack where it was raised, so that
// the logger's error-with-trace form can say where a failure arose.

#include <stdexcept>
#include <string>
#include <vector>

namespace copier {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message);
    // Demangled frames, innermost first, captured at construction.
    const std::vector<std::string>& stack() const noexcept { return stack_; }
    // Short kind name written in traces, e.g. "ValueError".
    virtual const char* kind() const noexcept { return "Error"; }

private:
    std::vector<std::string> stack_;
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
// arose (when known), then "{kind}: {message}".
std::string format_trace(const std::exception& e);
std::string format_trace(std::exception_ptr e);

}  // namespace copier
