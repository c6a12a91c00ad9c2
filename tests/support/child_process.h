#pragma once
// Runs one of the project's programs as a child process with its standard input, output and
// error on pipes, so a test can talk to it line by line, signal it and collect its exit code.

#include <sys/types.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef SIGKILL
// Windows has no SIGKILL; ChildProcess::signal ends the process at once for it.
#define SIGKILL 9
#endif

namespace copier::testutil {

class ChildProcess {
  public:
    // argv[0] is the program's path. Throws std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    // Kills the child if it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of standard output (without its line break) within the time-out.
    std::optional<std::string> read_line(double timeout_s);
    // Lines of standard output until one satisfies `match`, which is returned.
    std::optional<std::string> read_until(const std::function<bool(const std::string&)>& match,
                                          double timeout_s);
    // Every line of standard output read so far.
    const std::vector<std::string>& lines() const { return out_.lines; }

    // The next line of standard error within the time-out.
    std::optional<std::string> read_err_line(double timeout_s);

    void write_stdin(std::string_view text);
    void close_stdin();
    // POSIX: sends the signal. Windows has no signals: SIGINT and SIGTERM set the tool's stop
    // event (see runtime/stop_signals.h), anything else ends the process at once.
    void signal(int sig);

    // The exit code (128 + signal number when killed by a signal), or nothing on time-out.
    std::optional<int> wait_exit(double timeout_s);

  private:
    struct Stream {
        int fd = -1;           // POSIX
        void* pipe = nullptr;  // Windows
        std::string pending;
        std::vector<std::string> lines;
        bool eof = false;
    };
    static std::optional<std::string> next_line(Stream& s, double timeout_s);
    // The first whole line already read into `s`, kept in its lines (a trailing '\r' of a
    // Windows line break dropped); nothing while no line is complete.
    static std::optional<std::string> take_line(Stream& s);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    void* in_pipe_ = nullptr;  // Windows
    void* process_ = nullptr;  // Windows
    Stream out_;
    Stream err_;
    std::optional<int> exit_code_;
};

// Runs a program to its end with files for its standard input, output and error (the last two
// made anew) and returns its exit code, or -1 when a signal ended it. argv[0] is the program's
// path. Throws std::runtime_error when it cannot be started.
int run_with_files(const std::vector<std::string>& argv, const std::filesystem::path& in,
                   const std::filesystem::path& out, const std::filesystem::path& err);

}  // namespace copier::testutil
