#include "transport/socket_io.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "core/errors.h"
#include "transport/socket_platform.h"

namespace copier::transport {

namespace {

std::string last_error_text() {
    return platform::error_text(platform::last_error());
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
#ifdef _WIN32
        const std::string why = platform::error_text(rc);  // resolver codes are WSA codes
#else
        const std::string why =
            rc == EAI_SYSTEM ? platform::error_text(errno) : std::string(::gai_strerror(rc));
#endif
        if (found) ::freeaddrinfo(found);
        throw ConnectionError(fmt::format("cannot resolve host '{}': {}", host, why));
    }
    addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return addr;
}

void set_blocking(SocketHandle fd, bool blocking) {
    if (!platform::set_blocking(fd, blocking))
        throw ConnectionError("cannot switch blocking mode: " + last_error_text());
}

// A non-blocking connect waited for with poll, so the dial cannot outlast its time-out
// (SO_SNDTIMEO does not bound connect on every system).
void connect_bounded(SocketHandle fd, const sockaddr_in& addr, double timeout_s,
                     const std::string& where) {
    set_blocking(fd, false);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int started = platform::last_error();
        if (!platform::is_in_progress(started) && !platform::is_interrupted(started)) {
            throw ConnectionError(
                fmt::format("connect to {} failed: {}", where, platform::error_text(started)));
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
            platform::WaitEntry entry{fd, platform::kWritable};
            const int n = platform::wait_sockets(&entry, 1, static_cast<int>(left.count()));
            if (n > 0) break;
            if (n < 0 && !platform::is_interrupted(platform::last_error())) {
                throw ConnectionError(
                    fmt::format("connect to {} failed: {}", where, last_error_text()));
            }
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
            err = platform::last_error();
        if (err != 0) {
            if (platform::is_timed_out_connect(err))
                throw TimeoutError(fmt::format("connect to {}: timed out", where));
            throw ConnectionError(
                fmt::format("connect to {} failed: {}", where, platform::error_text(err)));
        }
    }
    set_blocking(fd, true);
}

}  // namespace

Socket::~Socket() {
    if (fd_ != kInvalidSocket) platform::close_handle(fd_);
}

void Socket::shutdown() noexcept {
    if (fd_ != kInvalidSocket) platform::shutdown_both(fd_);
}

void set_socket_timeout(SocketHandle fd, double seconds) {
    if (!platform::set_timeouts(fd, bounded_timeout(seconds)))
        throw ConnectionError("cannot set socket time-out: " + last_error_text());
}

// A fresh stream socket, owned at once so that it is closed on any later failure.
SocketPtr new_stream_socket() {
    platform::ensure_started();
    const SocketHandle fd = platform::open_stream();
    if (fd == kInvalidSocket) throw ConnectionError("cannot create socket: " + last_error_text());
    return std::make_shared<Socket>(fd);
}

SocketPtr dial_tcp(const std::string& host, int port, double timeout_s) {
    const std::string where = endpoint(host, port);
    if (port < 0 || port > 65535) throw ConnectionError(fmt::format("port out of range: {}", port));

    platform::ensure_started();  // before the resolver, which is part of Winsock too
    auto sock = new_stream_socket();
    const SocketHandle fd = sock->fd();

    set_socket_timeout(fd, timeout_s);
    const int on = 1;
    // Keep-alive is a safety net only; the system's own timing applies and a refusal is ignored.
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    connect_bounded(fd, resolve_ipv4(host, port), timeout_s, where);
    set_socket_timeout(fd, timeout_s);
    platform::tune_for_frames(fd);
    return sock;
}

SocketPtr listen_tcp(const std::string& host, int port, int backlog) {
    if (port < 0 || port > 65535) throw ConnectionError(fmt::format("port out of range: {}", port));
    platform::ensure_started();
    const sockaddr_in addr = resolve_ipv4(host, port);
    auto sock = new_stream_socket();
    const SocketHandle fd = sock->fd();
#ifndef _WIN32
    // Lets a restarted hub bind its port again at once. (On Windows this option would let a
    // second program bind the same port; its listeners have no waiting state to skip anyway.)
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        throw ConnectionError(
            fmt::format("cannot bind {}: {}", endpoint(host, port), last_error_text()));
    }
    if (::listen(fd, backlog) != 0) throw ConnectionError("listen failed: " + last_error_text());
    return sock;
}

SocketPtr accept_tcp(const Socket& listener) {
    const SocketHandle fd = platform::accept_one(listener.fd());
    if (fd == kInvalidSocket) throw ConnectionError("accept failed: " + last_error_text());
    platform::tune_for_frames(fd);
    return std::make_shared<Socket>(fd);
}

int local_port(SocketHandle fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw ConnectionError("getsockname failed: " + last_error_text());
    }
    return ntohs(addr.sin_port);
}

std::string peer_name(SocketHandle fd) {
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
