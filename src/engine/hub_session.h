#pragma once
// The hub session: Connect HUB and Stop HUB, the statuses of the hub client, HELLO and its
// HELLO_ACK, and the routing of each frame through the gates to its handler.
//
// Every frame and status carries the connection that delivered it. They are handled in arrival
// order, so what a session received before its link dropped is judged by that session; what a
// connection had queued when it was stopped on purpose (Stop HUB, a refused HELLO_ACK) is
// dropped with one warning line.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "engine/engine_context.h"
#include "engine/hub_events.h"
#include "engine/rules.h"
#include "engine/session_flags.h"
#include "engine/session_state.h"
#include "engine/terminal_link.h"
#include "engine/trades.h"

namespace copier::transport {
class TCPClient;
}

namespace copier::engine {

class HubSession {
  public:
    HubSession(EngineContext& ctx, Rules& rules, Trades& trades, const TerminalLink& terminal,
               std::string session_id);
    ~HubSession();

    HubSession(const HubSession&) = delete;
    HubSession& operator=(const HubSession&) = delete;

    void connect();
    // At the press of Stop HUB, on the presser's thread: what the stopped connection has queued,
    // and anything it still delivers, is discarded, also when the engine is busy. The rest of
    // the stop (disconnect) runs in turn on the engine thread.
    void stop_at_press();
    // Lets the client go; what its connection queued is dropped and recorded with `reason`.
    void disconnect(std::string_view reason);

    void handle_status(std::uint64_t connection, const std::string& status);
    void handle_frame(std::uint64_t connection, const json::Json& frame, WallTime received);

    // The connection of the client in use (0: none).
    std::uint64_t connection() const { return connection_; }
    const SessionFlags& flags() const { return flags_; }
    const HubLink& link() const { return link_; }
    const LiveEvents& live_events() const { return live_events_; }
    transport::TCPClient* client() const { return client_.get(); }

  private:
    void send_hello();
    void evaluate_hello_ack(const json::Json& msg);

    EngineContext& ctx_;
    Rules& rules_;
    Trades& trades_;
    const TerminalLink& terminal_;
    const std::string session_id_;
    SessionFlags flags_;
    // The hub session as the chips show it.
    HubLink link_;
    LiveEvents live_events_;
    std::unique_ptr<transport::TCPClient> client_;
    // The connection of the client in use (0: none) and its "still wanted" flag. Written on the
    // engine thread; Stop HUB reads them on the presser's thread, under mutex_.
    std::uint64_t connection_ = 0;
    std::shared_ptr<std::atomic<bool>> client_current_;
    std::mutex mutex_;
    // Frames Stop HUB dropped at the press, told in the warning line when the stop is handled.
    std::mutex dropped_at_stop_mutex_;
    std::vector<InboxItem> dropped_at_stop_;
};

}  // namespace copier::engine
