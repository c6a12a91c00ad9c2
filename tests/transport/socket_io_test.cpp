// Stream options of the sockets the transport dials and accepts.

#include "transport/socket_io.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

namespace copier::transport {
namespace {

bool sends_without_delay(SocketHandle fd) {
    int value = 0;
#ifdef _WIN32
    int size = sizeof value;
#else
    socklen_t size = sizeof value;
#endif
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &size) != 0)
        return false;
    return value != 0;
}

// Every frame goes out in one write, so waiting to fill a segment would only hold the next trade
// back until the peer's acknowledgement (measured: a 40 ms stall behind Linux's delayed ACK).
TEST(SocketIo, DialedAndAcceptedStreamsSendEachWriteAtOnce) {
    const SocketPtr listener = listen_tcp("127.0.0.1", 0);
    const SocketPtr dialed = dial_tcp("127.0.0.1", local_port(listener->fd()), 5.0);
    const SocketPtr accepted = accept_tcp(*listener);
    EXPECT_TRUE(sends_without_delay(dialed->fd()));
    EXPECT_TRUE(sends_without_delay(accepted->fd()));
}

}  // namespace
}  // namespace copier::transport
