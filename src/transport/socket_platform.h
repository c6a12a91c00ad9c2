#pragma once
// The few socket calls whose form differs between POSIX sockets and Winsock 2. Each is one
// small function here, implemented once per platform (socket_platform_posix.cpp,
// socket_platform_win32.cpp); the rest of the transport layer is written against these only.

#include <cstddef>
#include <string>

#include "transport/socket_io.h"

namespace copier::transport::platform {

// Readiness flags for wait_sockets.
inline constexpr short kReadable = 0x1;
inline constexpr short kWritable = 0x2;

struct WaitEntry {
    SocketHandle handle;
    short events;       // kReadable and/or kWritable
    short revents = 0;  // what is ready, or kReadable as well when the socket failed or closed
};

// Starts the socket library once per process (Winsock's WSAStartup); nothing elsewhere.
void ensure_started();

// The calling thread's last socket failure code and its text.
int last_error();
std::string error_text(int code);
// The text of a getaddrinfo failure code (its own codes on POSIX, Winsock's on Windows).
std::string lookup_error_text(int code);

// Kinds of failure codes.
bool is_interrupted(int code);  // a signal cut the call short: try again
bool is_timeout(int code);      // a send or receive time-out ran out
bool is_in_progress(int code);  // a non-blocking connect has started
bool is_timed_out_connect(int code);

// A new IPv4 stream socket that child processes do not inherit, or kInvalidSocket.
SocketHandle open_stream();
// The next pending connection on a listening socket, not inherited, or kInvalidSocket.
SocketHandle accept_one(SocketHandle listener);
void close_handle(SocketHandle handle);
void shutdown_both(SocketHandle handle);
// False on failure (last_error() tells why).
bool set_blocking(SocketHandle handle, bool blocking);
bool set_timeouts(SocketHandle handle, double seconds);

// For a connected stream that carries small frames, each written in one go: no waiting to fill a
// segment before sending (Nagle's rule), and every segment received acknowledged at once rather
// than after the delayed-ACK timer (up to 40 ms on Linux, 200 ms on Windows), so that a peer
// whose next frame waits for our acknowledgement is not held back. Best effort: a system that
// refuses an option keeps its default.
void tune_for_frames(SocketHandle handle);

// Bytes read (0 at the peer's end) or -1 on failure. On Linux, where prompt acknowledgement
// lasts only until the stack judges the exchange interactive again, each read asks for it anew.
long receive_some(SocketHandle handle, char* buffer, std::size_t size);
// Bytes written or -1 on failure; a vanished peer never raises a signal.
long send_some(SocketHandle handle, const char* data, std::size_t size);

// Waits until one of the sockets is ready or `timeout_ms` passes (-1: no limit). Returns the
// number of ready entries, 0 on time-out, -1 on failure.
int wait_sockets(WaitEntry* entries, std::size_t count, int timeout_ms);

}  // namespace copier::transport::platform
