// POSIX sockets behind the calls of socket_platform.h.
#ifndef _WIN32

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "core/errors.h"
#include "transport/socket_platform.h"

namespace copier::transport::platform {

void ensure_started() {}

// errno belongs to the calling thread and a later library call may overwrite it, so the code has
// to be fetched right after the failed call, before any clean-up.
int last_error() {
    return errno;
}

std::string error_text(int code) {
    return system_error_text(code);
}

std::string lookup_error_text(int code) {
#ifdef EAI_SYSTEM
    // EAI_SYSTEM only says that the reason is in errno, so this has to run before another call
    // changes errno.
    if (code == EAI_SYSTEM) return system_error_text(errno);
#endif
    return ::gai_strerror(code);
}

bool is_interrupted(int code) {
    return code == EINTR;
}

// An expired SO_RCVTIMEO or SO_SNDTIMEO gives the same code as a non-blocking socket that is not
// ready, so the answer means a time-out only on a blocking socket.
bool is_timeout(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

bool is_in_progress(int code) {
    return code == EINPROGRESS;
}

bool is_timed_out_connect(int code) {
    return code == ETIMEDOUT;
}

SocketHandle open_stream() {
    // Setting the flag at creation leaves no gap in which another thread could fork and exec with
    // the socket still inheritable.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

SocketHandle accept_one(SocketHandle listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Only a signal restarts the wait; other failures return -1 with errno intact.
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

void close_handle(SocketHandle handle) {
    ::close(handle);
}

void shutdown_both(SocketHandle handle) {
    ::shutdown(handle, SHUT_RDWR);
}

bool set_blocking(SocketHandle handle, bool blocking) {
    const int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0) return false;
    // Changes the one bit and keeps the other status flags; when it already has the wanted value,
    // the second fcntl is skipped.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || ::fcntl(handle, F_SETFL, wanted) == 0;
}

bool set_timeouts(SocketHandle handle, double seconds) {
    timeval tv{};
    const double whole = std::floor(seconds);
    tv.tv_sec = static_cast<time_t>(whole);
    // The fraction becomes microseconds: 2.5 seconds gives tv_sec 2 and tv_usec 500000.
    tv.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1e6);
    return ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

namespace {

void acknowledge_promptly(SocketHandle handle) {
#ifdef TCP_QUICKACK
    const int on = 1;
    (void)::setsockopt(handle, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)handle;
#endif
}

}  // namespace

void tune_for_frames(SocketHandle handle) {
    const int on = 1;
    (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    acknowledge_promptly(handle);
}

long receive_some(SocketHandle handle, char* buffer, std::size_t size) {
    const ssize_t n = ::read(handle, buffer, size);
    if (n > 0) {
        // A refused option would set errno, so a successful read puts the old value back. After a
        // failed read the option is not touched, and last_error() still tells why the read failed.
        const int saved = errno;
        acknowledge_promptly(handle);
        errno = saved;
    }
    return static_cast<long>(n);
}

long send_some(SocketHandle handle, const char* data, std::size_t size) {
    // May accept fewer bytes than `size`; the caller has to send the rest.
    return static_cast<long>(::send(handle, data, size, MSG_NOSIGNAL));
}

int wait_sockets(WaitEntry* entries, std::size_t count, int timeout_ms) {
    pollfd fds[8];
    // The array is fixed, so a ninth entry is refused before anything is written past its end.
    if (count > sizeof fds / sizeof fds[0]) {
        errno = EINVAL;
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        fds[i] = {entries[i].handle,
                  static_cast<short>(((entries[i].events & kReadable) ? POLLIN : 0) |
                                     ((entries[i].events & kWritable) ? POLLOUT : 0)),
                  0};
    }
    const int n = ::poll(fds, count, timeout_ms);
    for (std::size_t i = 0; i < count; ++i) {
        // On a time-out or failure each entry is cleared, so no readiness from an earlier wait
        // remains.
        const short r = n > 0 ? fds[i].revents : 0;
        // poll reports errors and hang-ups even when not asked for, so an entry waiting only for
        // kWritable can return kReadable too: POLLERR with POLLOUT gives 0x3.
        entries[i].revents =
            static_cast<short>(((r & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ? kReadable : 0) |
                               ((r & POLLOUT) ? kWritable : 0));
    }
    return n;
}

}  // namespace copier::transport::platform

#endif
