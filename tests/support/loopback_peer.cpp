#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/deadline.h"
#include "transport/frame_codec.h"

namespace copier::testutil {

namespace {

using Clock = std::chrono::steady_clock;

// True when fd became readable before the deadline.
bool wait_readable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, millis_left(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

int bound_listener(int* port_out) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port_out = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

void PeerConnection::send_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("peer write failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PeerConnection::send_frame(const Json& frame) {
    send_bytes(transport::encode_frame(frame));
}

bool PeerConnection::read_exact(std::string& out, std::size_t n, double timeout_s) {
    const auto deadline = deadline_after(timeout_s);
    std::size_t got = 0;
    out.assign(n, '\0');
    while (got < n) {
        if (!wait_readable(fd_, deadline)) return false;
        const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<std::string> PeerConnection::recv_frame_bytes(double timeout_s) {
    const auto deadline = deadline_after(timeout_s);
    std::string header;
    if (!read_exact(header, 4, timeout_s)) return std::nullopt;
    const std::uint32_t length =
        transport::decode_length(reinterpret_cast<const unsigned char*>(header.data()));
    std::string body;
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (!read_exact(body, length, left > 0 ? left : 0.0)) return std::nullopt;
    return header + body;
}

std::optional<Json> PeerConnection::recv_frame(double timeout_s) {
    const auto bytes = recv_frame_bytes(timeout_s);
    if (!bytes) return std::nullopt;
    return json::parse(std::string_view(*bytes).substr(4));
}

bool PeerConnection::wait_closed(double timeout_s, std::string* received) {
    const auto deadline = deadline_after(timeout_s);
    char buf[65536];
    for (;;) {
        if (!wait_readable(fd_, deadline)) return false;
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return true;  // orderly close or reset
        if (received) received->append(buf, static_cast<std::size_t>(r));
    }
}

void PeerConnection::close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

LoopbackPeer::LoopbackPeer() {
    fd_ = bound_listener(&port_);
    if (::listen(fd_, 16) != 0) {
        ::close(fd_);
        throw std::runtime_error("listen failed");
    }
}

LoopbackPeer::~LoopbackPeer() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<PeerConnection> LoopbackPeer::accept(double timeout_s) {
    if (!wait_readable(fd_, deadline_after(timeout_s))) return nullptr;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<PeerConnection>(fd);
}

int refused_port() {
    // Bound but never listening: the port stays ours for the socket's life and refuses dials.
    // The socket is leaked on purpose so the port is not handed out again during the run.
    int port = 0;
    bound_listener(&port);
    return port;
}

}  // namespace copier::testutil
