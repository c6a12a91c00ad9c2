// The line reading both platforms share; each platform file supplies next_line, which reads
// from its pipes until take_line finds a whole line.

#include "support/child_process.h"

#include <chrono>

#include "support/deadline.h"

namespace copier::testutil {

std::optional<std::string> ChildProcess::take_line(Stream& s) {
    const auto newline = s.pending.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    std::string line = s.pending.substr(0, newline);
    s.pending.erase(0, newline + 1);
#ifdef _WIN32
    if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
    s.lines.push_back(line);
    return line;
}

std::optional<std::string> ChildProcess::read_line(double timeout_s) {
    return next_line(out_, timeout_s);
}

std::optional<std::string> ChildProcess::read_until(
    const std::function<bool(const std::string&)>& match, double timeout_s) {
    const auto deadline = deadline_after(timeout_s);
    for (;;) {
        const double left = std::chrono::duration<double>(deadline - DeadlineClock::now()).count();
        auto line = next_line(out_, left > 0 ? left : 0.0);
        if (!line) return std::nullopt;
        if (match(*line)) return line;
    }
}

std::optional<std::string> ChildProcess::read_err_line(double timeout_s) {
    return next_line(err_, timeout_s);
}

}  // namespace copier::testutil
