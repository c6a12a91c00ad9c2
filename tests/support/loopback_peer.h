#pragma once
// A hub stand-in on 127.0.0.1 that a test drives step by step: accept a connection, send
// frames or raw bytes (garbage, cut frames, trickles), read what the client wrote, close.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "transport/socket_io.h"

namespace copier::testutil {

using Json = copier::json::Json;

// One accepted connection, seen from the hub's side.
class PeerConnection {
  public:
    explicit PeerConnection(transport::SocketHandle fd) : fd_(fd) {}
    ~PeerConnection() { close(); }
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    transport::SocketHandle fd() const { return fd_; }

    // Writes all the bytes; throws std::runtime_error when the client is gone.
    void send_bytes(std::string_view bytes);
    void send_frame(const Json& frame);

    // The next whole frame, header included, within the time-out; nothing on time-out or close.
    std::optional<std::string> recv_frame_bytes(double timeout_s);
    // The next frame parsed; nothing on time-out or close.
    std::optional<Json> recv_frame(double timeout_s);

    // Waits until the client closes its end; every byte read meanwhile is appended to
    // `received` when given. False when the time-out passes first.
    bool wait_closed(double timeout_s, std::string* received = nullptr);

    // Shuts both directions down and closes (idempotent).
    void close();

  private:
    // Reads exactly n bytes before the deadline; false on time-out or close.
    bool read_exact(std::string& out, std::size_t n, double timeout_s);

    transport::SocketHandle fd_ = transport::kInvalidSocket;
};

class LoopbackPeer {
  public:
    // Listens on 127.0.0.1 on a port the system picks.
    LoopbackPeer();
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }
    // The next connection within the time-out, or nullptr.
    std::unique_ptr<PeerConnection> accept(double timeout_s);

  private:
    transport::SocketHandle fd_ = transport::kInvalidSocket;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens, so that a dial is refused at once.
int refused_port();

}  // namespace copier::testutil
