#pragma once
// The hub client: one TCP connection to the hub, dialled again with back-off after every loss,
// with heartbeats, a silence watch and the session token and source stamped on outgoing frames.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/logger.h"

namespace copier::transport {

using Json = copier::json::Json;

struct ClientConfig {
    std::string host;
    int port = 0;
    bool reconnect = true;
    double reconnect_min_s = 1.0;    // first back-off wait, and the wait after each good dial
    double reconnect_max_s = 10.0;   // cap of the back-off wait
    double socket_timeout_s = 10.0;  // bounds the dial (name look-up included), each read and write
    double heartbeat_interval_s = 10.0;  // never less than 1 s in effect
    double heartbeat_timeout_s = 30.0;   // longest time allowed without a complete frame
    // Called on the receive thread when a dial failed or a link was lost and the client will
    // dial again: the wait before that dial in seconds and why the last one ended (the text of
    // the "tcp_disconnected" line). Must be quick, like the status handler; it lives as long as
    // the client's threads, so it captures only what outlives them.
    std::function<void(double wait_s, const std::string& error)> on_retry;
};

// Both handlers run on the receive thread. The status handler must be quick. The frame handler
// may wait (for room in a bounded queue): the socket is not read meanwhile, so TCP holds the
// hub back, and the silence watch does not count that time. stop() does not cut such a wait
// short; the handler ends it itself once its owner lets the client go. Both handlers live in
// state that the client's threads share, so they may still be called ("disconnected",
// "stopped") after stop() or the destructor has returned, until the threads end: capture only
// what outlives that (shared ownership, not raw pointers to the owner).
using FrameHandler = std::function<void(Json frame)>;
using StatusHandler = std::function<void(const std::string& status)>;

class TCPClient {
  public:
    // No thread starts and no socket is made. `on_message` is required; without `log` the
    // client writes to the logger named "tcpclient".
    TCPClient(ClientConfig cfg, FrameHandler on_message, StatusHandler on_status = {},
              copier::logging::LoggerPtr log = nullptr);
    // Stops the client without waiting for its threads, which end on their own.
    ~TCPClient();
    TCPClient(const TCPClient&) = delete;
    TCPClient& operator=(const TCPClient&) = delete;

    const ClientConfig& cfg() const;

    // Clears the stop flag and starts the receive thread "tcpclient-rx" and the heartbeat thread
    // "tcpclient-hb" unless they are still running. Returns at once; the outcome arrives as
    // statuses.
    void connect();
    // Requests a stop, clears the connected flag and closes the socket. Returns at once: a
    // blocked read or write is cut short and the back-off and heartbeat waits end early.
    void stop();
    bool is_connected() const;

    // Stamps the frame in place (session token and source, never on HELLO or an empty event,
    // never over an existing key) and writes it. True when the whole frame was written; false
    // when not connected or the write failed, in which case the connection is dropped.
    bool send(Json& frame);
    bool send(Json&& frame) { return send(frame); }

    // Safe to call from any thread.
    void set_session_token(std::optional<std::string> token);
    std::optional<std::string> session_token() const;
    void set_source(std::optional<std::string> source);
    std::optional<std::string> source() const;

    // Wall-clock seconds of the current connection's start or its last complete frame; 0.0
    // before the first dial.
    double last_rx_ts() const;

    // The pieces of the timing and stamping rules, exposed for tests.
    static double heartbeat_period(double interval_s);           // max(1.0, interval)
    static double next_backoff(double current_s, double max_s);  // min(max, current * 1.5)
    static bool silence_expired(double now_s, double last_rx_s, double timeout_s);
    static Json heartbeat_frame();  // before stamping
    // Throws on a frame it cannot read (an `event` that is not text); send() ignores that.
    static void stamp(Json& frame, const std::optional<std::string>& session_token,
                      const std::optional<std::string>& source);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace copier::transport
