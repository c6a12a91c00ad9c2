#include "transport/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/errors.h"

namespace copier::transport {

namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

// Time-outs are kept between a millisecond (zero would mean "wait forever" to the kernel) and
// about eleven days (beyond that the clock arithmetic would overflow); NaN counts as the least.
double bounded_timeout(double seconds) {
    if (!(seconds >= 0.001)) return 0.001;
    return std::min(seconds, 1e6);
}

std::string endpoint(const std::string& host, int port) {
    return fmt::format("{}:{}", host, port);
}

// A dotted address is taken as is; a name goes through the resolver, IPv4 answers only.
sockaddr_in resolve_ipv4(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        const std::string why = rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc);
        if (found) ::freeaddrinfo(found);
        throw ConnectionError(fmt::format("cannot resolve host '{}': {}", host, why));
    }
    addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return addr;
}

void set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) throw ConnectionError("fcntl failed: " + errno_text(errno));
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) {
        throw ConnectionError("fcntl failed: " + errno_text(errno));
    }
}

// A non-blocking connect waited for with poll, so the dial cannot outlast its time-out
// (SO_SNDTIMEO does not bound connect on every system).
void connect_bounded(int fd, const sockaddr_in& addr, double timeout_s, const std::string& where) {
    set_blocking(fd, false);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            throw ConnectionError(
                fmt::format("connect to {} failed: {}", where, errno_text(errno)));
        }
        using Clock = std::chrono::steady_clock;
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(bounded_timeout(timeout_s)));
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                throw TimeoutError(fmt::format("connect to {}: timed out", where));
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n > 0) break;
            if (n < 0 && errno != EINTR) {
                throw ConnectionError(
                    fmt::format("connect to {} failed: {}", where, errno_text(errno)));
            }
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) {
            if (err == ETIMEDOUT)
                throw TimeoutError(fmt::format("connect to {}: timed out", where));
            throw ConnectionError(fmt::format("connect to {} failed: {}", where, errno_text(err)));
        }
    }
    set_blocking(fd, true);
}

}  // namespace

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

void Socket::shutdown() noexcept {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void set_socket_timeout(int fd, double seconds) {
    seconds = bounded_timeout(seconds);
    timeval tv{};
    const double whole = std::floor(seconds);
    tv.tv_sec = static_cast<time_t>(whole);
    tv.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1e6);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        throw ConnectionError("cannot set socket time-out: " + errno_text(errno));
    }
}

SocketPtr dial_tcp(const std::string& host, int port, double timeout_s) {
    const std::string where = endpoint(host, port);
    if (port < 0 || port > 65535) throw ConnectionError(fmt::format("port out of range: {}", port));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ConnectionError("cannot create socket: " + errno_text(errno));
    auto sock = std::make_shared<Socket>(fd);  // closes the half-made socket on any failure below

    set_socket_timeout(fd, timeout_s);
    const int on = 1;
    // Keep-alive is a safety net only; the system's own timing applies and a refusal is ignored.
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    connect_bounded(fd, resolve_ipv4(host, port), timeout_s, where);
    set_socket_timeout(fd, timeout_s);
    return sock;
}

SocketPtr listen_tcp(const std::string& host, int port, int backlog) {
    if (port < 0 || port > 65535) throw ConnectionError(fmt::format("port out of range: {}", port));
    const sockaddr_in addr = resolve_ipv4(host, port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ConnectionError("cannot create socket: " + errno_text(errno));
    auto sock = std::make_shared<Socket>(fd);
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        throw ConnectionError(
            fmt::format("cannot bind {}: {}", endpoint(host, port), errno_text(errno)));
    }
    if (::listen(fd, backlog) != 0) throw ConnectionError("listen failed: " + errno_text(errno));
    return sock;
}

int local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw ConnectionError("getsockname failed: " + errno_text(errno));
    }
    return ntohs(addr.sin_port);
}

std::string peer_name(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    char text[INET_ADDRSTRLEN] = {};
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) {
        return "?";
    }
    return fmt::format("{}:{}", text, ntohs(addr.sin_port));
}

}  // namespace copier::transport
