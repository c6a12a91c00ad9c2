/*
 * Launches a child program with its output captured through a pipe, and finds and loads shared
 * libraries with the POSIX calls. A run goes through a fixed order: create the pipe, spawn, close
 * the parent's write end, read until end of file or the deadline, then reap the child. The
 * functions share no state, and failures come back as values: a filled failure or error text, an
 * empty optional or a null pointer.
 */
#ifndef _WIN32

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "mt5/python_host.h"

extern char** environ;

namespace copier::mt5::python {

ChildOutput run_child(const std::string& program, const std::vector<std::string>& args,
                      int timeout_ms) {
    ChildOutput out;
    int fds[2];
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 onto
    // 1 and 2 lack the flag, so only those survive the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        out.failure = std::strerror(errno);
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would never report end of file after the child
    // exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        out.failure = std::strerror(rc);
        return out;
    }
    out.started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    for (;;) {
        // The remaining time is recomputed on each pass, so neither output nor an interrupted poll
        // extends the limit: with 1000 ms given and 300 ms gone, poll waits at most 700.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out.finished = true;
            break;
        }
        out.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (!out.finished) kill(pid, SIGKILL);
    int status = 0;
    // Waiting after the kill as well reaps the child, so no zombie process stays behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out.finished) {
        if (WIFEXITED(status)) {
            out.exit_code = WEXITSTATUS(status);
        } else {
            // A child ended by a signal has no exit status, so it is reported as not finished and
            // exit_code stays -1.
            out.finished = false;
        }
    }
    // posix_spawnp is not used, so a missing program shows as exit status 127 from the child.
    if (out.finished && out.exit_code == 127 && out.output.empty()) {
        out.started = false;
        out.failure = "cannot run it";
    }
    return out;
}

std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> registered_pythons() {
    return {};
}

const char* default_python_command() {
    return "python3";
}

void* load_shared_library(const std::string& path, std::string& error) {
    // RTLD_NOW resolves the undefined function symbols during the load, so an unmet one fails here
    // with a message instead of at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
    }
    return handle;
}

void* library_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

}  // namespace copier::mt5::python

#endif
