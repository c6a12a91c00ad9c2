// Winsock 2 behind the calls of socket_platform.h.
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "transport/socket_platform.h"

namespace copier::transport::platform {

void ensure_started() {
    // Once per process, and left running: sockets live until the process ends.
    static const int started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) throw ConnectionError("cannot start Winsock: " + error_text(started));
}

int last_error() {
    return ::WSAGetLastError();
}

std::string error_text(int code) {
    return system_error_text(code);
}

std::string lookup_error_text(int code) {
    return system_error_text(code);  // getaddrinfo answers with Winsock's codes
}

bool is_interrupted(int) {
    // WSAEINTR only follows a cancelled call, which is this program's own shutdown: not retried
    // (see receive_some).
    return false;
}

bool is_timeout(int code) {
    // A receive or send time-out (SO_RCVTIMEO, SO_SNDTIMEO) ends the call with WSAETIMEDOUT.
    return code == WSAETIMEDOUT || code == WSAEWOULDBLOCK;
}

bool is_in_progress(int code) {
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS;
}

bool is_timed_out_connect(int code) {
    return code == WSAETIMEDOUT;
}

// Sockets are kernel handles: kept from child processes, as SOCK_CLOEXEC does elsewhere.
static SocketHandle not_inherited(SOCKET s) {
    if (s != INVALID_SOCKET)
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<SocketHandle>(s);
}

SocketHandle open_stream() {
    ensure_started();
    return not_inherited(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

SocketHandle accept_one(SocketHandle listener) {
    return not_inherited(::accept(static_cast<SOCKET>(listener), nullptr, nullptr));
}

void close_handle(SocketHandle handle) {
    ::closesocket(static_cast<SOCKET>(handle));
}

void shutdown_both(SocketHandle handle) {
    ::shutdown(static_cast<SOCKET>(handle), SD_BOTH);
    // A shutdown does not wake a send or receive that another thread is blocked in on Windows;
    // cancelling the socket's pending I/O does (the call fails with WSAEINTR).
    ::CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
}

bool set_blocking(SocketHandle handle, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ::ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &non_blocking) == 0;
}

bool set_timeouts(SocketHandle handle, double seconds) {
    // Whole milliseconds; zero would mean "no time-out".
    const DWORD millis = static_cast<DWORD>(std::max(1.0, std::ceil(seconds * 1000.0)));
    const auto* value = reinterpret_cast<const char*>(&millis);
    const auto s = static_cast<SOCKET>(handle);
    return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, value, sizeof millis) == 0 &&
           ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, value, sizeof millis) == 0;
}

void tune_for_frames(SocketHandle handle) {
    const auto sock = static_cast<SOCKET>(handle);
    const BOOL on = TRUE;
    (void)::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                       sizeof on);
    // Acknowledge every segment, for as long as the socket lives (Windows 10 and later; older
    // systems refuse it and keep their delayed ACK).
#ifndef SIO_TCP_SET_ACK_FREQUENCY
#define SIO_TCP_SET_ACK_FREQUENCY _WSAIOW(IOC_VENDOR, 23)
#endif
    DWORD every_segment = 1;
    DWORD returned = 0;
    (void)::WSAIoctl(sock, SIO_TCP_SET_ACK_FREQUENCY, &every_segment, sizeof every_segment, nullptr,
                     0, &returned, nullptr, nullptr);
}

long receive_some(SocketHandle handle, char* buffer, std::size_t size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    const int n = ::recv(static_cast<SOCKET>(handle), buffer, chunk, 0);
    if (n != SOCKET_ERROR) return n;
    // After this side's shutdown a waiting or later receive fails here, where it reads the end
    // of the stream elsewhere: reported the same way, so the messages match.
    const int code = ::WSAGetLastError();
    if (code == WSAESHUTDOWN || code == WSAEINTR || code == WSA_OPERATION_ABORTED) return 0;
    return -1;
}

long send_some(SocketHandle handle, const char* data, std::size_t size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    const int n = ::send(static_cast<SOCKET>(handle), data, chunk, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// select rather than WSAPoll: WSAPoll on many Windows versions never reports a refused
// non-blocking connect, so a refused dial would wait out its whole time-out. A failed connect
// shows up in the exception set and is reported as writable, as poll does elsewhere.
int wait_sockets(WaitEntry* entries, std::size_t count, int timeout_ms) {
    if (count > FD_SETSIZE) {
        ::WSASetLastError(WSAEINVAL);
        return -1;
    }
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (std::size_t i = 0; i < count; ++i) {
        const auto s = static_cast<SOCKET>(entries[i].handle);
        if (entries[i].events & kReadable) FD_SET(s, &readable);
        if (entries[i].events & kWritable) {
            FD_SET(s, &writable);
            FD_SET(s, &failed);
        }
    }
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    const int n = ::select(0, &readable, &writable, &failed, timeout_ms < 0 ? nullptr : &limit);
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto s = static_cast<SOCKET>(entries[i].handle);
        short r = 0;
        if (n > 0 && FD_ISSET(s, &readable)) r |= kReadable;
        if (n > 0 && (FD_ISSET(s, &writable) || FD_ISSET(s, &failed))) r |= kWritable;
        entries[i].revents = r;
        ready += r != 0 ? 1 : 0;
    }
    return n == SOCKET_ERROR ? -1 : ready;
}

}  // namespace copier::transport::platform

#endif
