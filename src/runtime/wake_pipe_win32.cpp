#include "runtime/wake_pipe.h"
#ifdef _WIN32

#include <winsock2.h>

#include <cerrno>

#include "transport/socket_platform.h"

namespace copier::runtime {

namespace platform = transport::platform;

WakePipe::WakePipe() {
    // A connection to a one-off listener; the two ends' handles are taken over from their
    // owners. The dial's time-outs stay: a full channel fails a write after a while.
    const transport::SocketPtr listener = transport::listen_tcp("127.0.0.1", 0, 1);
    const transport::SocketPtr writer =
        transport::dial_tcp("127.0.0.1", transport::local_port(listener->fd()), 60.0);
    read_ = transport::accept_tcp(*listener)->release();
    write_ = writer->release();
}

WakePipe::~WakePipe() {
    close_write();
    if (read_ != transport::kInvalidSocket) platform::close_handle(read_);
}

void WakePipe::poke() noexcept {
    const char byte = 1;
    ::send(static_cast<SOCKET>(write_), &byte, 1, 0);
}

bool WakePipe::write_all(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const long n = platform::send_some(write_, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void WakePipe::close_write() noexcept {
    if (write_ == transport::kInvalidSocket) return;
    platform::shutdown_both(write_);
    platform::close_handle(write_);
    write_ = transport::kInvalidSocket;
}

long WakePipe::read_some(char* buffer, std::size_t size) noexcept {
    platform::WaitEntry entry{read_, platform::kReadable};
    if (platform::wait_sockets(&entry, 1, 0) <= 0) {
        errno = EAGAIN;  // nothing waiting, as a non-blocking read says elsewhere
        return -1;
    }
    return platform::receive_some(read_, buffer, size);
}

}  // namespace copier::runtime

#endif
