/*
 * Starts a program with posix_spawn, its standard streams joined to three pipes, and drives it
 * from the parent's ends. Output moves from poll and read into a stream's pending text, from which
 * take_line cuts whole lines. The system hands out an exit status once, so wait_exit keeps it in
 * exit_code_, and the destructor looks there to learn whether a child is left to kill and reap.
 * run_with_files shares no state with the class and waits without a time-out.
 */
#include "support/child_process.h"
#ifndef _WIN32
#include "support/deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace copier::testutil {

namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second call harmless: after close_stdin the destructor must not close a
// number that may since belong to another file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    // Writing to a child that has already exited must fail, not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);

    int in[2], out[2], err[2];
    // Close-on-exec keeps these descriptors out of the child, while the copies dup2 makes at 0, 1
    // and 2 stay open. Otherwise the child would hold the write end of its own input and never see
    // it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    // The child's ends are closed here whether or not the start worked; while the parent held
    // out[1] or err[1], reading would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_fd_ = in[1];
    out_.fd = out[0];
    err_.fd = err[0];
    // A constructor that throws gets no destructor call, so the parent's ends are closed by hand.
    if (rc != 0) {
        close_fd(in_fd_);
        close_fd(out_.fd);
        close_fd(err_.fd);
        throw std::runtime_error("cannot start " + argv.at(0));
    }
}

ChildProcess::~ChildProcess() {
    // A stored exit code means the child is already reaped and its pid may have been reused, so no
    // signal may be sent.
    if (!exit_code_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    close_fd(in_fd_);
    close_fd(out_.fd);
    close_fd(err_.fd);
}

// Buffered lines come first, even with a time-out of 0 or after end of file. Having read
// "a\nb\nc", two calls return a and b without touching the pipe; c stays pending until its line
// break arrives, and is not returned at end of file.
std::optional<std::string> ChildProcess::next_line(Stream& s, double timeout_s) {
    const auto deadline = deadline_after(timeout_s);
    for (;;) {
        if (auto line = take_line(s)) return line;
        if (s.eof) return std::nullopt;
        pollfd p{s.fd, POLLIN, 0};
        // The time left is worked out anew each round, so partial lines and interruptions do not
        // extend the limit.
        const int n = ::poll(&p, 1, millis_left(deadline));
        if (n == 0) return std::nullopt;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        char buf[4096];
        const ssize_t r = ::read(s.fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            s.eof = true;
            continue;
        }
        s.pending.append(buf, static_cast<std::size_t>(r));
    }
}

void ChildProcess::write_stdin(std::string_view text) {
    while (!text.empty()) {
        // A write may take only part of the text, so the rest goes round again; it blocks while
        // the pipe is full.
        const ssize_t n = ::write(in_fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to child failed");
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ChildProcess::close_stdin() {
    close_fd(in_fd_);
}

void ChildProcess::signal(int sig) {
    ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait_exit(double timeout_s) {
    if (exit_code_) return exit_code_;
    const auto deadline = deadline_after(timeout_s);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        // Checked after waitpid, so a time-out of 0 still notices a child that has ended.
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int run_with_files(const std::vector<std::string>& argv, const std::filesystem::path& in,
                   const std::filesystem::path& out, const std::filesystem::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv.at(0));
    int status = 0;
    // An interrupted wait is repeated; giving up would leave status at 0, which reads as a
    // successful exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace copier::testutil

#endif
