#include "common/wake_pipe.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <stdexcept>

#include "transport/socket_platform.h"

namespace copier::tools {

namespace transport = copier::transport;
namespace platform = copier::transport::platform;

#ifdef _WIN32
WakePipe::WakePipe() {
    // A connection to a one-off listener; the two ends' handles are taken over from their
    // owners. The dial's time-outs stay: a full channel fails a write after a while.
    const transport::SocketPtr listener = transport::listen_tcp("127.0.0.1", 0, 1);
    const transport::SocketPtr writer =
        transport::dial_tcp("127.0.0.1", transport::local_port(listener->fd()), 60.0);
    read_ = transport::accept_tcp(*listener)->release();
    write_ = writer->release();
}
#else
WakePipe::WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    read_ = fds[0];
    write_ = fds[1];
    // The read end never blocks: drain() and read_some() take only what is there.
    ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
}
#endif

WakePipe::~WakePipe() {
    close_write();
    if (read_ != transport::kInvalidSocket) {
#ifdef _WIN32
        platform::close_handle(read_);
#else
        ::close(read_);
#endif
    }
}

void WakePipe::poke() noexcept {
    const char byte = 1;
#ifdef _WIN32
    ::send(static_cast<SOCKET>(write_), &byte, 1, 0);
#else
    const int saved = errno;
    (void)!::write(write_, &byte, 1);
    errno = saved;
#endif
}

bool WakePipe::write_all(const char* data, std::size_t size) noexcept {
    while (size > 0) {
#ifdef _WIN32
        const long n = platform::send_some(write_, data, size);
#else
        const long n = ::write(write_, data, size);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void WakePipe::close_write() noexcept {
    if (write_ == transport::kInvalidSocket) return;
#ifdef _WIN32
    platform::shutdown_both(write_);
    platform::close_handle(write_);
#else
    ::close(write_);
#endif
    write_ = transport::kInvalidSocket;
}

long WakePipe::read_some(char* buffer, std::size_t size) noexcept {
#ifdef _WIN32
    platform::WaitEntry entry{read_, platform::kReadable};
    if (platform::wait_sockets(&entry, 1, 0) <= 0) {
        errno = EAGAIN;  // nothing waiting, as a non-blocking read says elsewhere
        return -1;
    }
    return platform::receive_some(read_, buffer, size);
#else
    return ::read(read_, buffer, size);
#endif
}

void WakePipe::drain() noexcept {
    char buf[64];
    while (read_some(buf, sizeof buf) > 0) {
    }
}

}  // namespace copier::tools
