#pragma once
// The hub pump's decisions, free of widgets and timers: the event name of a frame, the line of
// the live-events list, the four gates in front of the trade handlers, the routing table, the
// bounded live-events buffer and the effect of each hub status on the session flags.
//
// HubSession's frame handling then reads:
//
//   FrameDispatch d = dispatch_frame(msg, gates);   // throws for a malformed frame
//   if (d.live_line) live_events.push(*d.live_line);
//   if (d.debug_line) log->debug(*d.debug_line);
//   switch (d.route) { ... }                          // HelloAck, the five handlers, or nothing

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "engine/session_flags.h"

namespace copier::engine {

using json::Json;

// Gives the current time as Timestamp text; utils::utc_iso outside tests.
using Clock = std::function<std::string()>;

// The frame's `event`, upper-cased; "" when it is empty. Throws ValueError when the frame is not
// a JSON object, or when `event` is neither empty nor a text (the pump logs "pump_failed").
std::string event_name(const Json& frame);

// The live-events line of a frame whose upper-cased name is `event`: "{ts} | {event}{suffix}"
// for the names that get one (HELLO, HELLO_ACK, OPEN, CLOSE, MODIFY, ORDER, TRADE_OPEN,
// TRADE_CLOSE, TRADE_MODIFY, ERROR, WARN, WARNING), else nullopt. A line that cannot be built
// (a payload that is neither empty nor an object) is no line either: it costs only the line.
std::optional<std::string> live_event_line(const Json& frame, std::string_view event,
                                           const Clock& now);

// The flags the four gates read, in gate order.
struct GateState {
    bool execution_enabled = false;
    bool server_auth_ok = false;
    bool hello_acked = false;
    bool connected_mt5 = false;
};

// The code of the first gate that fails: "execution_off", "auth_not_ok", "hello_not_acked" or
// "mt5_disconnected"; "" when all pass.
std::string_view failed_gate(const GateState& gates);

// The debug line of the first gate that fails ("rx {event} ignored execution_off",
// "... auth_not_ok", "... hello_not_acked", "... mt5_disconnected"), or nullopt when all pass.
std::optional<std::string> failed_gate_line(std::string_view event, const GateState& gates);

enum class Route {
    Open,          // ORDER, OPEN, TRADE_OPEN
    Close,         // CLOSE, TRADE_CLOSE
    Modify,        // MODIFY, TRADE_MODIFY, MODIFY_SLTP
    BreakEven,     // BE
    PartialClose,  // PARTIAL_CLOSE
    HelloAck,      // HELLO_ACK, evaluated whatever the gates say
    Ignore,        // HEARTBEAT, PING: nothing, no answer
    Unhandled,     // any other name: "rx_unhandled event={event}" when the gates pass
    Dropped,       // a gate failed (only from dispatch_frame)
};

// Where a frame with this upper-cased name goes, gates aside.
Route route_for(std::string_view event);

// Everything the frame handling decides, in the order HubSession applies it.
struct FrameDispatch {
    std::string event;                     // upper-cased name
    std::optional<std::string> live_line;  // for the live-events list
    Route route = Route::Ignore;           // after the gates
    std::optional<std::string>
        debug_line;  // a gate's line or "rx_unhandled event=...", debug level
};

// Frame handling up to the handler call. Throws only what event_name throws, before deciding
// anything.
FrameDispatch dispatch_frame(const Json& frame, const GateState& gates, const Clock& now);

// The most recent live-event lines, oldest first; a full buffer drops its oldest line.
class LiveEvents {
  public:
    static constexpr std::size_t DEFAULT_MAX = 200;

    explicit LiveEvents(std::size_t max_lines = DEFAULT_MAX) : max_(max_lines) {}

    void push(std::string line);
    const std::deque<std::string>& lines() const { return lines_; }
    std::size_t max_lines() const { return max_; }

  private:
    std::size_t max_;
    std::deque<std::string> lines_;
};

// What one hub status does. When `resets_session` is set HubSession clears hello_acked,
// server_auth_ok and server_caps, sets hub_connected to `hub_connected` (the next state the
// front draws shows it) and then, when `send_hello` is set, sends HELLO. Other statuses change
// nothing.
struct HubStatusEffect {
    bool resets_session = false;
    bool hub_connected = false;
    bool send_hello = false;
};

// "connected": reset, connected, HELLO. "disconnected" / "error": reset, not connected.
// Anything else ("connecting", "stopped"): nothing.
HubStatusEffect hub_status_effect(std::string_view status);

// Applies the flag part of an effect; the token is left alone.
void apply_hub_status(SessionFlags& flags, const HubStatusEffect& effect);

}  // namespace copier::engine
