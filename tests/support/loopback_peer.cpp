/*
 * Plays the server end of a TCP connection inside a test process. LoopbackPeer holds a listening
 * socket, and its accept wraps an incoming connection in a PeerConnection that owns the handle and
 * closes it. Reads share one pattern: a time-out becomes a fixed deadline, wait_readable waits for
 * data within it, and only then is the socket read. A failed write throws, while a failed or late
 * read comes back as false or nothing.
 */
#include "support/loopback_peer.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <stdexcept>

#include "support/deadline.h"
#include "transport/frame_codec.h"
#include "transport/socket_platform.h"

namespace copier::testutil {

namespace {

using Clock = std::chrono::steady_clock;
namespace platform = transport::platform;
using transport::kInvalidSocket;
using transport::SocketHandle;

// True when fd became readable before the deadline.
bool wait_readable(SocketHandle fd, Clock::time_point deadline) {
    // An interrupted wait starts over, and since the deadline is a fixed point in time, the retry
    // gets only what is left of it. Other errors give false, just like a time-out.
    for (;;) {
        platform::WaitEntry entry{fd, platform::kReadable};
        const int n = platform::wait_sockets(&entry, 1, millis_left(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (!platform::is_interrupted(platform::last_error())) return false;
    }
}

SocketHandle bound_listener(int* port_out) {
    platform::ensure_started();
    const SocketHandle fd = platform::open_stream();
    if (fd == kInvalidSocket) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which is read back after the bind.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        platform::close_handle(fd);
        throw std::runtime_error("bind failed");
    }
    *port_out = transport::local_port(fd);
    return fd;
}

}  // namespace

void PeerConnection::send_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
        // One send may take only part: if 4 of 10 bytes go out, the loop comes round with the
        // other 6. An interrupted send consumes nothing and is tried again.
        const long n = platform::send_some(fd_, bytes.data(), bytes.size());
        if (n < 0 && platform::is_interrupted(platform::last_error())) continue;
        if (n <= 0) throw std::runtime_error("peer write failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PeerConnection::send_frame(const Json& frame) {
    send_bytes(transport::encode_frame(frame));
}

bool PeerConnection::read_exact(std::string& out, std::size_t n, double timeout_s) {
    // The deadline spans all the pieces, so a trickling client cannot extend it. With n = 0 the
    // read succeeds without touching the socket, which is how a frame with an empty body gets
    // through.
    const auto deadline = deadline_after(timeout_s);
    std::size_t got = 0;
    out.assign(n, '\0');
    while (got < n) {
        if (!wait_readable(fd_, deadline)) return false;
        const long r = platform::receive_some(fd_, out.data() + got, n - got);
        if (r < 0 && platform::is_interrupted(platform::last_error())) continue;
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
    // Header and body share one time-out: with 2 s given and 1.5 s spent on the header, the body
    // gets 0.5 s.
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
        // Pending data has to be drained first, because an orderly close shows up as a zero-length
        // read only after the bytes sent before it.
        const long r = platform::receive_some(fd_, buf, sizeof buf);
        if (r < 0 && platform::is_interrupted(platform::last_error())) continue;
        if (r <= 0) return true;  // orderly close or reset
        if (received) received->append(buf, static_cast<std::size_t>(r));
    }
}

void PeerConnection::close() {
    if (fd_ == kInvalidSocket) return;
    platform::shutdown_both(fd_);
    platform::close_handle(fd_);
    fd_ = kInvalidSocket;
}

LoopbackPeer::LoopbackPeer() {
    fd_ = bound_listener(&port_);
    if (::listen(fd_, 16) != 0) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        platform::close_handle(fd_);
        throw std::runtime_error("listen failed");
    }
}

LoopbackPeer::~LoopbackPeer() {
    if (fd_ != kInvalidSocket) platform::close_handle(fd_);
}

std::unique_ptr<PeerConnection> LoopbackPeer::accept(double timeout_s) {
    if (!wait_readable(fd_, deadline_after(timeout_s))) return nullptr;
    const SocketHandle fd = platform::accept_one(fd_);
    if (fd == kInvalidSocket) return nullptr;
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
