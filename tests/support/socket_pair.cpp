/*
 * Builds a connected pair of stream sockets within one thread and offers helpers to fill, drain
 * and time-limit them. The constructor differs by platform, but both forms leave the ends in a and
 * b, which the destructor closes unless close_a or close_b did so earlier. A failed connection
 * throws, while write_all and set_timeout_ms report failures as test assertions.
 */
#include "support/socket_pair.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <stdexcept>

#include <gtest/gtest.h>

#include "transport/socket_platform.h"

namespace copier::testutil {

namespace platform = transport::platform;

#ifdef _WIN32
SocketPair::SocketPair() {
    const transport::SocketPtr listener = transport::listen_tcp("127.0.0.1", 0, 1);
    const int small = 64 * 1024;
    // The receive buffer is set on the listener because an accepted socket inherits it, so b has
    // the small size from the start of its connection.
    const auto* value = reinterpret_cast<const char*>(&small);
    ::setsockopt(listener->fd(), SOL_SOCKET, SO_RCVBUF, value, sizeof small);
    a = platform::open_stream();
    ::setsockopt(a, SOL_SOCKET, SO_SNDBUF, value, sizeof small);
    ::setsockopt(a, SOL_SOCKET, SO_RCVBUF, value, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(transport::local_port(listener->fd())));
    // The connection completes in the listener's backlog, so one thread can connect first and
    // accept afterwards.
    if (::connect(a, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("loopback connect failed");
    b = platform::accept_one(listener->fd());
    if (b == transport::kInvalidSocket) throw std::runtime_error("loopback accept failed");
    ::setsockopt(b, SOL_SOCKET, SO_SNDBUF, value, sizeof small);
}
#else
SocketPair::SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    a = fds[0];
    b = fds[1];
}
#endif

SocketPair::~SocketPair() {
    close_a();
    close_b();
}

void SocketPair::close_a() {
    if (a != transport::kInvalidSocket) platform::close_handle(a);
    // The handle is reset so that a later close, the destructor's included, does nothing.
    a = transport::kInvalidSocket;
}

void SocketPair::close_b() {
    if (b != transport::kInvalidSocket) platform::close_handle(b);
    b = transport::kInvalidSocket;
}

void write_all(transport::SocketHandle fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long w = platform::send_some(fd, bytes.data() + done, bytes.size() - done);
        // A failed ASSERT_GT returns from this function only; the calling test keeps running
        // unless it checks for the failure.
        ASSERT_GT(w, 0);
        done += static_cast<std::size_t>(w);
    }
}

std::string pending_bytes(transport::SocketHandle fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        platform::WaitEntry entry{fd, platform::kReadable};
        if (platform::wait_sockets(&entry, 1, 0) <= 0) return out;
        const long r = platform::receive_some(fd, buf, sizeof buf);
        // A closed peer leaves the socket readable, so without this return the loop would never
        // end.
        if (r <= 0) return out;
        out.append(buf, static_cast<std::size_t>(r));
    }
}

void set_timeout_ms(transport::SocketHandle fd, bool receive, int millis) {
    const int option = receive ? SO_RCVTIMEO : SO_SNDTIMEO;
#ifdef _WIN32
    const DWORD value = static_cast<DWORD>(millis);
    ASSERT_EQ(
        ::setsockopt(fd, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value),
        0);
#else
    const timeval value{0, millis * 1000};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value), 0);
#endif
}

}  // namespace copier::testutil
