#pragma once
// A thin layer over IPv4 stream sockets (POSIX sockets, or Winsock 2 on Windows): an owning
// socket handle, a bounded dial and a loopback listener.

#include <cstdint>
#include <memory>
#include <string>

namespace copier::transport {

// A socket as the system names it: a descriptor, or a Winsock SOCKET.
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};
#else
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
#endif

// Owns one socket descriptor. shutdown() may be called from any thread while another thread is
// blocked reading or writing the socket: the blocked call returns at once. The descriptor itself
// is closed only when the last owner lets go, so a reader holding a stale handle can never read
// from a new socket that happened to get the same descriptor number.
class Socket {
  public:
    explicit Socket(SocketHandle fd) noexcept : fd_(fd) {}
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    SocketHandle fd() const noexcept { return fd_; }
    // Hands the handle over to the caller, who closes it; this owner then holds none.
    SocketHandle release() noexcept {
        const SocketHandle handle = fd_;
        fd_ = kInvalidSocket;
        return handle;
    }
    // Shuts both directions down; failures (already shut, never connected) are ignored.
    void shutdown() noexcept;

  private:
    SocketHandle fd_;
};

using SocketPtr = std::shared_ptr<Socket>;

// Bounds every later read and write on the socket (SO_RCVTIMEO / SO_SNDTIMEO). Values under a
// millisecond count as one millisecond (zero would mean "wait forever" to the kernel), values
// over a million seconds as a million.
void set_socket_timeout(SocketHandle fd, double seconds);

// Resolves `host` to an IPv4 address (a dotted address is taken as is), connects to it within
// `timeout_s` and returns a blocking socket whose reads and writes are bounded by `timeout_s`,
// with TCP keep-alive switched on when the system allows it.
// Throws ConnectionError (refused, unreachable, name not resolved) or TimeoutError.
SocketPtr dial_tcp(const std::string& host, int port, double timeout_s);

// A listening IPv4 socket bound to `host` (a dotted address) and `port` (0 picks a free port).
// Throws ConnectionError.
SocketPtr listen_tcp(const std::string& host, int port, int backlog = 16);

// The next connection waiting on a listening socket (blocking when none is), not inherited by
// child processes. Throws ConnectionError.
SocketPtr accept_tcp(const Socket& listener);

// The local port a socket is bound to.
int local_port(SocketHandle fd);

// "a.b.c.d:port" of the connected peer, or "?" when it cannot be told.
std::string peer_name(SocketHandle fd);

}  // namespace copier::transport
