#pragma once
// A one-way byte channel whose read end a socket wait (transport::platform::wait_sockets) can
// watch beside sockets: a pipe on POSIX systems, a loopback TCP connection on Windows, where
// waits take sockets only.

#include <cstddef>

#include "transport/socket_io.h"

namespace copier::runtime {

class WakePipe {
  public:
    // Throws std::runtime_error when the channel cannot be made.
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    transport::SocketHandle read_end() const { return read_; }

    // Writes one byte without blocking; safe in a signal handler on POSIX.
    void poke() noexcept;
    // Writes all the bytes, blocking while the channel is full. False when it failed.
    bool write_all(const char* data, std::size_t size) noexcept;
    // Ends the writing side: the reader sees the end once it has read everything.
    void close_write() noexcept;
    // Bytes read (0 at the end), or -1 when nothing is waiting (errno EAGAIN) or reading failed.
    long read_some(char* buffer, std::size_t size) noexcept;
    // Reads whatever is waiting, without blocking.
    void drain() noexcept;

  private:
    transport::SocketHandle read_ = transport::kInvalidSocket;
    transport::SocketHandle write_ = transport::kInvalidSocket;
};

}  // namespace copier::runtime
