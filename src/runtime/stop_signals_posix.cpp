/*
 * Turns SIGINT, SIGTERM and SIGHUP into a byte in a pipe, whose read end a socket wait can watch;
 * that end is -1 until the install.
 */
#include "runtime/stop_signals.h"
#ifndef _WIN32

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace copier::runtime {
namespace {

int g_stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    // The interrupted code may still have to read errno, which a failing write would change.
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_stop_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void install_stop_signals() {
    if (g_stop_pipe[0] >= 0) return;
    // Non-blocking, so a handler that meets a full pipe drops its byte instead of hanging; the
    // bytes already there keep the read end readable.
    if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create signal pipe");
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

transport::SocketHandle stop_signal_handle() {
    return g_stop_pipe[0];
}

}  // namespace copier::runtime

#endif
