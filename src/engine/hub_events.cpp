/*
 * Turns one hub frame into a decision without acting on it. dispatch_frame normalises the event
 * name, picks a route, builds the live line and then applies the gates, and the caller logs and
 * runs the handler. The functions hold no state of their own: gate values come in as a snapshot,
 * and the session flags change through apply_hub_status. Event names are matched exactly, so they
 * must have passed through event_name first.
 */
#include "engine/hub_events.h"

#include <array>
#include <utility>

#include "core/errors.h"
#include "engine/text_values.h"

namespace copier::engine {

namespace {

// Kept apart from route_for on purpose of the two lists: ERROR and WARN get a line but no handler,
// while BE, PARTIAL_CLOSE and MODIFY_SLTP have a handler but no line.
constexpr std::array<std::string_view, 12> kLiveLineEvents = {
    "HELLO",      "HELLO_ACK",   "OPEN",         "CLOSE", "MODIFY", "ORDER",
    "TRADE_OPEN", "TRADE_CLOSE", "TRADE_MODIFY", "ERROR", "WARN",   "WARNING"};

bool gets_live_line(std::string_view event) {
    for (std::string_view name : kLiveLineEvents) {
        if (name == event) return true;
    }
    return false;
}

}  // namespace

std::string event_name(const Json& frame) {
    if (!frame.is_object()) {
        throw ValueError("frame is not a JSON object: " + std::string(frame.type_name()));
    }
    const Json* event = json::member(frame, "event");
    // A missing or empty event gives "", which route_for then treats as Unhandled; the check has
    // to come before the pointer is dereferenced.
    if (json::is_empty(event)) return {};
    if (!event->is_string()) {
        throw ValueError("frame event is not a text: " + json::text_form(*event));
    }
    return ascii_upper(event->get_ref<const std::string&>());
}

std::optional<std::string> live_event_line(const Json& frame, std::string_view event,
                                           const Clock& now) {
    if (!gets_live_line(event)) return std::nullopt;
    try {
        const Json* ts = json::member(frame, "ts");
        std::string stamp = json::is_empty(ts) ? now() : json::text_form(*ts);

        const Json* payload = json::member(frame, "payload");
        // A frame without a payload may carry its fields at the top level. With ts "T", ticket 7
        // and symbol EURUSD, an OPEN frame gives "T | OPEN ticket=7 EURUSD" either way.
        const Json& source = json::is_empty(payload) ? frame : *payload;
        if (!source.is_object()) return std::nullopt;

        std::string suffix;
        const Json* ticket = json::first_non_empty(source, {"ticket", "order", "position"});
        if (!json::is_empty(ticket)) suffix += " ticket=" + json::text_form(*ticket);
        const Json* symbol = json::first_non_empty(source, {"symbol", "sym"});
        if (!json::is_empty(symbol)) suffix += " " + json::text_form(*symbol);

        std::string line = std::move(stamp);
        line += " | ";
        line += event;
        line += suffix;
        return line;
    } catch (...) {
        // The live list is informative only; a line that cannot be built is skipped.
        return std::nullopt;
    }
}

// The order decides which reason is reported when several gates fail: with execution off and the
// terminal detached, the answer is "execution_off".
std::string_view failed_gate(const GateState& gates) {
    if (!gates.execution_enabled) return "execution_off";
    if (!gates.server_auth_ok) return "auth_not_ok";
    if (!gates.hello_acked) return "hello_not_acked";
    if (!gates.connected_mt5) return "mt5_disconnected";
    return {};
}

std::optional<std::string> failed_gate_line(std::string_view event, const GateState& gates) {
    const std::string_view reason = failed_gate(gates);
    if (reason.empty()) return std::nullopt;
    std::string line = "rx ";
    line += event;
    line += " ignored ";
    line += reason;
    return line;
}

// Never yields Dropped, so a caller can ask again for the trade route of a frame that a gate
// stopped.
Route route_for(std::string_view event) {
    if (event == "HEARTBEAT" || event == "PING") return Route::Ignore;
    if (event == "HELLO_ACK") return Route::HelloAck;
    if (event == "ORDER" || event == "OPEN" || event == "TRADE_OPEN") return Route::Open;
    if (event == "CLOSE" || event == "TRADE_CLOSE") return Route::Close;
    if (event == "MODIFY" || event == "TRADE_MODIFY" || event == "MODIFY_SLTP") {
        return Route::Modify;
    }
    if (event == "BE") return Route::BreakEven;
    if (event == "PARTIAL_CLOSE") return Route::PartialClose;
    return Route::Unhandled;
}

FrameDispatch dispatch_frame(const Json& frame, const GateState& gates, const Clock& now) {
    FrameDispatch d;
    d.event = event_name(frame);
    d.route = route_for(d.event);
    if (d.route == Route::Ignore) return d;

    d.live_line = live_event_line(frame, d.event, now);
    // HELLO_ACK must leave before the gates: a reset session has hello_acked false, so the
    // acknowledgement would be dropped by the very gate it is meant to open.
    if (d.route == Route::HelloAck) return d;

    // The gates stand before the routing, so an unknown name meets them too.
    if (auto gate_line = failed_gate_line(d.event, gates)) {
        // For "trade_open" with only hello_acked false, the live line stays, the route turns from
        // Open to Dropped and the debug line reads "rx TRADE_OPEN ignored hello_not_acked".
        d.route = Route::Dropped;
        d.debug_line = std::move(gate_line);
    } else if (d.route == Route::Unhandled) {
        d.debug_line = "rx_unhandled event=" + d.event;
    }
    return d;
}

void LiveEvents::push(std::string line) {
    // With a maximum of 0 the loop below would never end its condition and would pop from an empty
    // deque.
    if (max_ == 0) return;
    while (lines_.size() >= max_) lines_.pop_front();
    lines_.push_back(std::move(line));
}

HubStatusEffect hub_status_effect(std::string_view status) {
    if (status == "connected")
        return {.resets_session = true, .hub_connected = true, .send_hello = true};
    if (status == "disconnected" || status == "error") {
        return {.resets_session = true, .hub_connected = false, .send_hello = false};
    }
    return {};
}

// Clearing both flags closes two gates, so trade frames are dropped until a new HELLO_ACK is
// accepted.
void apply_hub_status(SessionFlags& flags, const HubStatusEffect& effect) {
    if (!effect.resets_session) return;
    flags.hub_connected = effect.hub_connected;
    flags.hello_acked = false;
    flags.server_auth_ok = false;
    flags.server_caps = Json::object();
}

}  // namespace copier::engine
