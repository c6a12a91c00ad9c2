/*
 * Turns SIGINT and SIGTERM into a byte on a process-wide pipe, whose read end then stays readable,
 * as nothing here takes the byte out again.
 */
#include "common/signal_pipe.h"
#ifndef _WIN32

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace copier::tools {
namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void install_signal_handlers() {
    if (g_signal_pipe[0] >= 0) return;
    // Non-blocking, so a handler's write into a full pipe fails at once instead of hanging; the
    // pipe is readable by then anyway.
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create signal pipe");
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

copier::transport::SocketHandle signal_pipe_fd() {
    return g_signal_pipe[0];
}

}  // namespace copier::tools

#endif
