/*
 * Follows a hub frame from its raw JSON to the decision what to do with it. event_name normalizes
 * the event, live_event_line builds an optional text line for display, the gates can hold the
 * frame back, and route_for picks the handler; dispatch_frame joins these steps into one
 * FrameDispatch. Connection statuses take a second path: hub_status_effect translates a status and
 * apply_hub_status changes SessionFlags. The paths meet because two of the gates are filled from
 * those flags, so a status must be applied before the frames queued behind it are judged.
 */
#include "engine/hub_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"

namespace copier::engine {
namespace {

// Used in place of the real time, so a line for a frame without ts can be compared exactly.
const Clock kClock = [] { return std::string("2024-01-31T10:00:00Z"); };

// The members stand in the order in which the gates are checked: execution switched on, server
// authorization, acknowledged HELLO, connected terminal. The brace lists below rely on that order.
GateState all_open() {
    return {true, true, true, true};
}

// Names are matched without regard to case because they are upper-cased here first. A missing
// event and the empty values null, "", 0, false and [] all give an empty name, which is a valid
// result and not an error.
TEST(EventName, UpperCasesTextAndGivesEmptyForEmptyValues) {
    struct Case {
        const char* frame;
        const char* name;
    } cases[] = {
        {R"({"event":"open"})", "OPEN"},
        {R"({"event":"heartbeat"})", "HEARTBEAT"},
        {R"({"event":"Partial_Close"})", "PARTIAL_CLOSE"},
        {R"({})", ""},
        {R"({"event":null})", ""},
        {R"({"event":""})", ""},
        {R"({"event":0})", ""},
        {R"({"event":false})", ""},
        {R"({"event":[]})", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(event_name(json::parse(c.frame)), c.name) << c.frame;
    }
}

// The counterpart to the empty values above: 0 and false pass as no name, but 5 and true are
// values that are not text and throw. A frame that is not an object throws whatever it holds.
TEST(EventName, RefusesNonObjectFramesAndNonTextEvents) {
    for (const char* frame : {R"([1,2])", R"("OPEN")", R"(7)", R"({"event":5})",
                              R"({"event":true})", R"({"event":["OPEN"]})"}) {
        EXPECT_THROW(event_name(json::parse(frame)), ValueError) << frame;
    }
}

// A part that is missing is left out together with its label and its space, so no "ticket=" stands
// without a number. A ts that is a number is written as text. BE, PARTIAL_CLOSE and MODIFY_SLTP
// have handlers but no line here: having a route and having a line are separate questions.
TEST(LiveEventLine, BuildsTimeEventTicketAndSymbol) {
    struct Case {
        const char* frame;
        const char* line;  // nullptr: no line
    } cases[] = {
        {R"({"event":"OPEN","ts":"2024-01-31T09:05:00Z","payload":{"ticket":512,"symbol":"EURUSD"}})",
         "2024-01-31T09:05:00Z | OPEN ticket=512 EURUSD"},
        // Empty payload: ticket and symbol come from the top level.
        {R"({"event":"OPEN","ts":"T","payload":{},"ticket":7,"sym":"GBPUSD"})",
         "T | OPEN ticket=7 GBPUSD"},
        // No ts: the clock; order/position stand in for ticket; 0 counts as empty.
        {R"({"event":"CLOSE","payload":{"ticket":0,"order":0,"position":9.5}})",
         "2024-01-31T10:00:00Z | CLOSE ticket=9.5"},
        {R"({"event":"ERROR","ts":"T","payload":{"symbol":"XAUUSD"}})", "T | ERROR XAUUSD"},
        {R"({"event":"HELLO_ACK","ts":"T"})", "T | HELLO_ACK"},
        {R"({"event":"WARN","ts":12})", "12 | WARN"},
        // Events without a line.
        {R"({"event":"BE","ts":"T","payload":{"ticket":1}})", nullptr},
        {R"({"event":"PARTIAL_CLOSE","ts":"T"})", nullptr},
        {R"({"event":"MODIFY_SLTP","ts":"T"})", nullptr},
        {R"({"event":"HEARTBEAT","ts":"T"})", nullptr},
        {R"({"ts":"T"})", nullptr},
        // A payload that cannot be read costs only the line.
        {R"({"event":"OPEN","ts":"T","payload":[1]})", nullptr},
    };
    for (const auto& c : cases) {
        const Json frame = json::parse(c.frame);
        // The line builder takes the normalized name as an argument, so event_name has to run
        // first.
        const auto line = live_event_line(frame, event_name(frame), kClock);
        if (c.line == nullptr) {
            EXPECT_FALSE(line.has_value()) << c.frame;
        } else {
            EXPECT_EQ(line.value_or("<none>"), c.line) << c.frame;
        }
    }
}

// Only the first closed gate is named, even when later ones are closed too: with all four closed
// the reason is execution_off. The third case shows that open gates further on do not make up for
// a closed one.
TEST(Gates, FirstFailingGateInOrderNamesItself) {
    struct Case {
        GateState gates;
        const char* line;
    } cases[] = {
        {{false, false, false, false}, "rx OPEN ignored execution_off"},
        {{true, false, false, false}, "rx OPEN ignored auth_not_ok"},
        {{true, false, true, true}, "rx OPEN ignored auth_not_ok"},
        {{true, true, false, false}, "rx OPEN ignored hello_not_acked"},
        {{true, true, true, false}, "rx OPEN ignored mt5_disconnected"},
    };
    for (const auto& c : cases) EXPECT_EQ(failed_gate_line("OPEN", c.gates), c.line);
    EXPECT_EQ(failed_gate_line("OPEN", all_open()), std::nullopt);
}

// Several names lead to one handler, such as ORDER, OPEN and TRADE_OPEN. Ignore and Unhandled both
// do no work, but differ in dispatch_frame: an ignored name gives no debug line, while an
// unhandled one is logged.
TEST(Routing, EveryNameGoesToItsHandler) {
    struct Case {
        const char* event;
        Route route;
    } cases[] = {
        {"ORDER", Route::Open},          {"OPEN", Route::Open},
        {"TRADE_OPEN", Route::Open},     {"CLOSE", Route::Close},
        {"TRADE_CLOSE", Route::Close},   {"MODIFY", Route::Modify},
        {"TRADE_MODIFY", Route::Modify}, {"MODIFY_SLTP", Route::Modify},
        {"BE", Route::BreakEven},        {"PARTIAL_CLOSE", Route::PartialClose},
        {"HELLO_ACK", Route::HelloAck},  {"HEARTBEAT", Route::Ignore},
        {"PING", Route::Ignore},         {"HELLO", Route::Unhandled},
        {"ERROR", Route::Unhandled},     {"", Route::Unhandled},
    };
    for (const auto& c : cases) EXPECT_EQ(route_for(c.event), c.route) << c.event;
}

// HELLO_ACK has to pass closed gates because it is what opens two of them; held back, the session
// could not become authorized. PING is likewise settled before the gates, so it leaves no
// "ignored" line while execution is off. The live line does not depend on the gates: the dropped
// ERROR frame still has one.
TEST(DispatchFrame, GatesComeBeforeRoutingAndHelloAckPassesThem) {
    const GateState exec_off{false, true, true, true};
    struct Case {
        const char* frame;
        GateState gates;
        Route route;
        const char* debug;  // nullptr: none
        bool live_line;
    } cases[] = {
        // HELLO_ACK is evaluated whatever the gates say.
        {R"({"event":"HELLO_ACK","ts":"T"})", exec_off, Route::HelloAck, nullptr, true},
        // An unknown name is logged by the failing gate, not as unhandled.
        {R"({"event":"ERROR","ts":"T"})", exec_off, Route::Dropped,
         "rx ERROR ignored execution_off", true},
        // A frame without a name gets no line and, past all gates, an unhandled line.
        {R"({"ts":"T"})", all_open(), Route::Unhandled, "rx_unhandled event=", false},
        {R"({"event":"ping"})", exec_off, Route::Ignore, nullptr, false},
        {R"({"event":"heartbeat","payload":{"ticket":1}})", all_open(), Route::Ignore, nullptr,
         false},
        {R"({"event":"open","ts":"T"})", all_open(), Route::Open, nullptr, true},
        {R"({"event":"be","ts":"T"})",
         {true, false, false, true},
         Route::Dropped,
         "rx BE ignored auth_not_ok",
         false},
        {R"({"event":"PARTIAL_CLOSE"})", all_open(), Route::PartialClose, nullptr, false},
    };
    for (const auto& c : cases) {
        const FrameDispatch d = dispatch_frame(json::parse(c.frame), c.gates, kClock);
        EXPECT_EQ(d.route, c.route) << c.frame;
        EXPECT_EQ(d.debug_line.value_or("<none>"), c.debug ? c.debug : "<none>") << c.frame;
        EXPECT_EQ(d.live_line.has_value(), c.live_line) << c.frame;
    }
}

// The exception leaves the caller without a FrameDispatch, so there is no half-made decision to
// act on.
TEST(DispatchFrame, MalformedFrameThrowsBeforeDecidingAnything) {
    EXPECT_THROW(dispatch_frame(json::parse("[]"), all_open(), kClock), ValueError);
    EXPECT_THROW(dispatch_frame(json::parse(R"({"event":1})"), all_open(), kClock), ValueError);
}

TEST(LiveEvents, FullBufferDropsOldestLine) {
    LiveEvents events;
    EXPECT_EQ(events.max_lines(), 200u);
    for (int i = 1; i <= 201; ++i) events.push("line " + std::to_string(i));
    ASSERT_EQ(events.lines().size(), 200u);
    EXPECT_EQ(events.lines().front(), "line 2");
    EXPECT_EQ(events.lines().back(), "line 201");
}

// "connected" resets the session as well, so an acknowledgement from an earlier connection cannot
// count for the new one, and it is the one status here that asks for a HELLO. "connecting" and
// "stopped" reset nothing. Unlike event names, statuses are compared with their case, so
// "CONNECTED" has no effect.
TEST(HubStatus, EffectsPerStatus) {
    struct Case {
        const char* status;
        bool resets;
        bool connected;
        bool hello;
    } cases[] = {
        {"connected", true, true, true},  {"disconnected", true, false, false},
        {"error", true, false, false},    {"connecting", false, false, false},
        {"stopped", false, false, false}, {"CONNECTED", false, false, false},
    };
    for (const auto& c : cases) {
        const HubStatusEffect e = hub_status_effect(c.status);
        EXPECT_EQ(e.resets_session, c.resets) << c.status;
        EXPECT_EQ(e.hub_connected, c.connected) << c.status;
        EXPECT_EQ(e.send_hello, c.hello) << c.status;
    }
}

TEST(HubStatus, StatusesApplyInOrderAndKeepTheToken) {
    SessionFlags flags;
    flags.hub_connected = true;
    flags.hello_acked = true;
    flags.server_auth_ok = true;
    flags.server_caps = Json{{"allow_run", true}};
    flags.session_token = "tok";

    // "disconnected" clears the flags, "connecting" leaves them alone, and "connected" clears them
    // again and sets hub_connected. The result is one HELLO and a session that is connected but
    // not yet authorized.
    int hellos = 0;
    for (const char* status : {"disconnected", "connecting", "connected"}) {
        const HubStatusEffect e = hub_status_effect(status);
        apply_hub_status(flags, e);
        if (e.send_hello) ++hellos;
    }
    EXPECT_EQ(hellos, 1);
    EXPECT_TRUE(flags.hub_connected);
    EXPECT_FALSE(flags.hello_acked);
    EXPECT_FALSE(flags.server_auth_ok);
    EXPECT_EQ(flags.server_caps, Json::object());
    EXPECT_EQ(flags.session_token, "tok");

    // The effect of "stopped" carries hub_connected false, but without resets_session it is not
    // applied, so the flag stays true.
    apply_hub_status(flags, hub_status_effect("stopped"));
    EXPECT_TRUE(flags.hub_connected);
}

// A trade event queued behind "connected" in the same tick meets the authorization gate first.
TEST(HubStatus, TradeEventBehindConnectedIsDroppedByAuthorizationGate) {
    SessionFlags flags;
    flags.hub_connected = flags.hello_acked = flags.server_auth_ok = true;
    apply_hub_status(flags, hub_status_effect("connected"));
    // Built after the status was applied, so authorization and acknowledgement are both false
    // again. The authorization gate comes first and gives the reason, although the frame would
    // also fail the next one.
    const GateState gates{true, flags.server_auth_ok, flags.hello_acked, true};
    const FrameDispatch d = dispatch_frame(json::parse(R"({"event":"CLOSE"})"), gates, kClock);
    EXPECT_EQ(d.route, Route::Dropped);
    EXPECT_EQ(d.debug_line, "rx CLOSE ignored auth_not_ok");
}

}  // namespace
}  // namespace copier::engine
