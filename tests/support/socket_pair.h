#pragma once
// Two connected stream sockets for codec tests: the code under test works on one end, the test
// plays the peer on the other. POSIX: a Unix-domain pair. Windows: a loopback TCP connection
// with small buffers, so that a large frame fills them as it does on a Unix-domain pair.

#include <string>

#include "transport/socket_io.h"

namespace copier::testutil {

class SocketPair {
  public:
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    void close_a();
    void close_b();

    transport::SocketHandle a = transport::kInvalidSocket;
    transport::SocketHandle b = transport::kInvalidSocket;
};

// Writes all the bytes (a failed write fails the test).
void write_all(transport::SocketHandle fd, const std::string& bytes);
// Whatever is waiting on the socket right now, without blocking.
std::string pending_bytes(transport::SocketHandle fd);
// Bounds the socket's reads (receive = true) or its writes.
void set_timeout_ms(transport::SocketHandle fd, bool receive, int millis);

}  // namespace copier::testutil
