/*
 * Exercises the handshake with the hub from the first message to the session state it leaves
 * behind. build_hello turns a key, a session id, the terminal's two records and a stamp into the
 * HELLO message. The answer is then read twice: hello_ack_token looks for a session token, and
 * hello_ack_verdict decides between accepted, denied and kill switch and picks the capabilities.
 * apply_hello_ack writes that verdict into SessionFlags, while hello_ack_refusal supplies the log
 * line and dialog title for the outcomes that refuse. The readers take parsed JSON and throw
 * ValueError on parts they reach but cannot read.
 */
#include "engine/hello.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace copier::engine {
namespace {

// Time, message id and process id differ on each run, so they are passed in as fixed values.
// Without that the whole message could not be compared with one literal.
const HelloStamp kStamp{"2024-01-31T09:05:00Z", "6f1c2d9e-1111-4222-8333-444455556666", 4242};

// Comparing the compact text pins the order of the fields as well as their values, so swapping two
// fields fails here. The records also carry balance and build, which must not reach the message,
// and the terminal record lacks community_account, which must appear as null instead of being left
// out.
TEST(BuildHello, FieldsInWireOrderFromTheTerminalRecords) {
    const Json account = json::parse(
        R"({"balance":1000.5,"login":5012345,"server":"Demo-Server","name":"Ann","currency":"USD",
            "leverage":100,"trade_mode":0,"company":"Broker Ltd"})");
    const Json terminal = json::parse(
        R"({"path":"C:\\MT5","data_path":"D:\\data","commondata_path":"E:\\common","build":4000})");
    // The blanks and the tab around the key are trimmed before it is used, so "key-123" stands in
    // all three places that repeat it: the top level, auth and payload. client_id is the login of
    // the account record.
    const Json hello = build_hello("  key-123 \t", "sess-1", account, terminal, kStamp);
    EXPECT_EQ(json::dump_compact(hello),
              R"({"version":2,"event":"HELLO","ts":"2024-01-31T09:05:00Z",)"
              R"("msg_id":"6f1c2d9e-1111-4222-8333-444455556666","account_key":"key-123",)"
              R"("auth":{"account_key":"key-123"},"source":"SLAVE","session_id":"sess-1",)"
              R"("payload":{"role":"SLAVE","client_id":5012345,"account_key":"key-123",)"
              R"("session_id":"sess-1","app":"slave_safe_tk","pid":4242,)"
              R"("account":{"login":5012345,"server":"Demo-Server","name":"Ann","currency":"USD",)"
              R"("leverage":100,"trade_mode":0,"company":"Broker Ltd"},)"
              R"("terminal":{"path":"C:\\MT5","community_account":null,"data_path":"D:\\data",)"
              R"("commondata_path":"E:\\common"}}})");
}

// Empty records must not shrink the message. The account and terminal blocks keep their full set
// of fields with null in each, so a receiver finds the same shape with or without a terminal.
TEST(BuildHello, WithoutTerminalEverythingIsNullButTheKeyStill) {
    const Json hello = build_hello("k", "s", Json::object(), Json::object(), kStamp);
    const Json& p = hello["payload"];
    EXPECT_TRUE(p["client_id"].is_null());
    EXPECT_EQ(p["account_key"], "k");
    for (const auto& [key, value] : p["account"].items()) EXPECT_TRUE(value.is_null()) << key;
    for (const auto& [key, value] : p["terminal"].items()) EXPECT_TRUE(value.is_null()) << key;
    // The loops above would pass on an empty object too; the two sizes prove that the null fields
    // are really there.
    EXPECT_EQ(p["account"].size(), 7u);
    EXPECT_EQ(p["terminal"].size(), 4u);
    EXPECT_FALSE(hello.contains("session_token"));
}

// A key of blanks only trims to nothing and is sent as null, not as empty text. Login 0 is treated
// differently in two places: client_id takes it as no login and becomes null, while the account
// block passes the 0 through unchanged.
TEST(BuildHello, BlankKeyIsNullAndLoginZeroGivesNoClientId) {
    const Json hello = build_hello(" \t ", "s", Json{{"login", 0}}, Json::object(), kStamp);
    EXPECT_TRUE(hello["account_key"].is_null());
    EXPECT_TRUE(hello["auth"]["account_key"].is_null());
    EXPECT_TRUE(hello["payload"]["account_key"].is_null());
    EXPECT_TRUE(hello["payload"]["client_id"].is_null());
    EXPECT_EQ(hello["payload"]["account"]["login"], 0);
}

TEST(BuildHello, StampNowIsFresh) {
    const HelloStamp a = HelloStamp::now();
    const HelloStamp b = HelloStamp::now();
    // "2024-01-31T09:05:00Z" has 20 characters, and an id of 32 hex digits with 4 hyphens has 36.
    // The two times are not compared, because both calls can fall within the same second; the ids
    // must differ even then.
    EXPECT_EQ(a.ts.size(), 20u);
    EXPECT_EQ(a.msg_id.size(), 36u);
    EXPECT_NE(a.msg_id, b.msg_id);
    EXPECT_GT(a.pid, 0);
}

// The payload's own token wins over the one at the top level, which wins over the one in the
// top-level auth; an auth inside the payload is asked before the top-level auth. Empty text, 0 and
// null count as no token and the search goes on, as in the second case, where "" in the payload
// gives way to "f". A number is returned as text, and an auth of false counts as absent instead of
// malformed.
TEST(HelloAckToken, LookupOrderAndTextForm) {
    struct Case {
        const char* frame;
        const char* token;  // nullptr: none
    } cases[] = {
        {R"({"payload":{"session_token":"p"},"session_token":"f","auth":{"session_token":"a"}})",
         "p"},
        {R"({"payload":{"session_token":""},"session_token":"f"})", "f"},
        {R"({"payload":{"auth":{"session_token":"pa"}},"auth":{"session_token":"a"}})", "pa"},
        {R"({"payload":{"auth":{}},"auth":{"session_token":"a"}})", "a"},
        {R"({"session_token":12345})", "12345"},
        {R"({"session_token":0,"auth":{"session_token":null}})", nullptr},
        {R"({"payload":{},"auth":false})", nullptr},
        // A token found first means the malformed auth behind it is never read.
        {R"({"session_token":"f","auth":"broken"})", "f"},
    };
    for (const auto& c : cases) {
        const auto token = hello_ack_token(json::parse(c.frame));
        if (c.token == nullptr) {
            EXPECT_FALSE(token.has_value()) << c.frame;
        } else {
            EXPECT_EQ(token.value_or("<none>"), c.token) << c.frame;
        }
    }
}

// A payload or auth that is neither empty nor an object throws. The second frame holds a usable
// token at the top level and still throws, because the payload is opened first.
TEST(HelloAckToken, UnreadablePayloadOrAuthThrowsWhenReached) {
    for (const char* frame : {R"({"payload":"x"})", R"({"payload":[1],"session_token":"f"})",
                              R"({"payload":{"auth":"x"}})", R"({"auth":[1]})"}) {
        EXPECT_THROW(hello_ack_token(json::parse(frame)), ValueError) << frame;
    }
}

// Flags must be the JSON value true: 1 and "true" do not authorize. Where a flag stands matters as
// well: authorized and status count inside the payload but not at the top level. Status text is
// compared without regard to case, so "OK" and "ok" both pass.
TEST(HelloAckVerdict, OnlyExactTrueFlagsOrStatusOkAuthorize) {
    struct Case {
        const char* frame;
        bool authorized;
    } cases[] = {
        {R"({"auth_ok":true})", true},
        {R"({"payload":{"auth_ok":true}})", true},
        {R"({"ok":true})", true},
        {R"({"payload":{"ok":true}})", true},
        {R"({"auth":{"ok":true}})", true},
        {R"({"payload":{"auth":{"authorized":true}}})", true},
        {R"({"payload":{"authorized":true}})", true},
        {R"({"payload":{"status":"OK"}})", true},
        {R"({"payload":{"status":"ok"}})", true},
        {R"({"ok":1})", false},
        {R"({"payload":{"status":"true"}})", false},
        {R"({"status":"ok"})", false},
        {R"({"auth_ok":"true","authorized":true})", false},
        // frame auth wins over payload auth when not empty.
        {R"({"auth":{"ok":false},"payload":{"auth":{"ok":true}}})", false},
        {R"({"auth":{},"payload":{"auth":{"ok":true}}})", true},
        {R"({})", false},
    };
    for (const auto& c : cases) {
        const HelloAckVerdict v = hello_ack_verdict(json::parse(c.frame));
        EXPECT_EQ(v.outcome != HelloAckOutcome::Denied, c.authorized) << c.frame;
    }
}

// Capabilities come from the first place that is not empty: the payload's caps, then its
// capabilities, then the top-level caps. An authorized frame is then tested for allow_run being
// exactly false, or kill_switch or disabled being exactly true, so allow_run 0 stops nothing. A
// false kill_switch counts as empty and lets disabled decide. A denied frame reports an empty
// object even if it brought capabilities.
TEST(HelloAckVerdict, CapabilitiesAndKillSwitch) {
    struct Case {
        const char* frame;
        HelloAckOutcome outcome;
        const char* caps;
    } cases[] = {
        {R"({"auth_ok":true,"payload":{"caps":{"a":1},"capabilities":{"b":2}},"caps":{"c":3}})",
         HelloAckOutcome::Accepted, R"({"a":1})"},
        {R"({"auth_ok":true,"payload":{"caps":{},"capabilities":{"b":2}}})",
         HelloAckOutcome::Accepted, R"({"b":2})"},
        {R"({"auth_ok":true,"caps":{"c":3}})", HelloAckOutcome::Accepted, R"({"c":3})"},
        {R"({"auth_ok":true})", HelloAckOutcome::Accepted, R"({})"},
        {R"({"auth_ok":true,"caps":{"allow_run":false}})", HelloAckOutcome::KillSwitch,
         R"({"allow_run":false})"},
        {R"({"auth_ok":true,"caps":{"allow_run":0}})", HelloAckOutcome::Accepted,
         R"({"allow_run":0})"},
        {R"({"auth_ok":true,"caps":{"kill_switch":true}})", HelloAckOutcome::KillSwitch,
         R"({"kill_switch":true})"},
        {R"({"auth_ok":true,"caps":{"disabled":true}})", HelloAckOutcome::KillSwitch,
         R"({"disabled":true})"},
        {R"({"auth_ok":true,"caps":{"kill_switch":false,"disabled":true}})",
         HelloAckOutcome::KillSwitch, R"({"kill_switch":false,"disabled":true})"},
        // A kill_switch that is not empty hides disabled.
        {R"({"auth_ok":true,"caps":{"kill_switch":1,"disabled":true}})", HelloAckOutcome::Accepted,
         R"({"kill_switch":1,"disabled":true})"},
        // Capabilities the test cannot read skip it.
        {R"({"auth_ok":true,"caps":[{"kill_switch":true}]})", HelloAckOutcome::Accepted,
         R"([{"kill_switch":true}])"},
        {R"({"auth_ok":true,"caps":"off"})", HelloAckOutcome::Accepted, R"("off")"},
        {R"({"payload":{"caps":{"kill_switch":true}}})", HelloAckOutcome::Denied, R"({})"},
    };
    for (const auto& c : cases) {
        const HelloAckVerdict v = hello_ack_verdict(json::parse(c.frame));
        EXPECT_EQ(v.outcome, c.outcome) << c.frame;
        EXPECT_EQ(v.caps, json::parse(c.caps)) << c.frame;
    }
}

// The first frame has auth_ok true and still throws, since the payload is read before any flag is
// judged.
TEST(HelloAckVerdict, UnreadablePayloadOrAuthThrowsOnlyWhenReached) {
    EXPECT_THROW(hello_ack_verdict(json::parse(R"({"payload":"x","auth_ok":true})")), ValueError);
    EXPECT_THROW(hello_ack_verdict(json::parse(R"({"auth":"x"})")), ValueError);
    EXPECT_THROW(hello_ack_verdict(json::parse(R"({"payload":{"auth":[1]}})")), ValueError);
    // Authorized before the auth object is looked at.
    EXPECT_EQ(hello_ack_verdict(json::parse(R"({"ok":true,"auth":"x"})")).outcome,
              HelloAckOutcome::Accepted);
}

// The token is read before the verdict: a frame whose verdict cannot be read still yields its
// token first, as the controller stores it before evaluating the rest.
TEST(HelloAckVerdict, TokenOfMalformedFrameIsReadBeforeTheFailure) {
    const Json frame = json::parse(R"({"session_token":"t1","auth":"x"})");
    EXPECT_EQ(hello_ack_token(frame), "t1");
    EXPECT_THROW(hello_ack_verdict(frame), ValueError);
}

// A kill switch leaves the session as unauthorized as a denial does, but the capabilities are
// stored, so the flags still show what the server sent. A denial empties them.
TEST(ApplyHelloAck, FlagsPerOutcome) {
    const Json caps = Json{{"allow_run", true}};
    struct Case {
        HelloAckOutcome outcome;
        bool acked;
        bool auth;
        Json caps;
    } cases[] = {
        {HelloAckOutcome::Accepted, true, true, caps},
        {HelloAckOutcome::Denied, false, false, Json::object()},
        {HelloAckOutcome::KillSwitch, false, false, caps},
    };
    for (const auto& c : cases) {
        SessionFlags flags;
        flags.hub_connected = true;
        // Starting from the opposite value, and from outdated capabilities, makes an assignment
        // that was left out show up as a failure.
        flags.hello_acked = !c.acked;
        flags.server_caps = Json{{"old", 1}};
        flags.session_token = "tok";
        apply_hello_ack(flags,
                        {c.outcome, c.outcome == HelloAckOutcome::Denied ? Json::object() : caps});
        EXPECT_EQ(flags.hello_acked, c.acked);
        EXPECT_EQ(flags.server_auth_ok, c.auth);
        EXPECT_EQ(flags.server_caps, c.caps);
        EXPECT_TRUE(flags.hub_connected);
        EXPECT_EQ(flags.session_token, "tok");
        // Losing the connection drops the flags and capabilities that belonged to it. The token is
        // kept, so it is still there for the next connection.
        flags.clear_connection();
        EXPECT_FALSE(flags.hub_connected || flags.hello_acked || flags.server_auth_ok);
        EXPECT_EQ(flags.server_caps, Json::object());
        EXPECT_EQ(flags.session_token, "tok");
    }
}

// Accepted has nothing to report and returns no refusal. For the others value() throws when the
// optional is empty, which fails the test at that point. The sent line spells its flag "True" or
// "False" with a capital.
TEST(HelloAckRefusal, TextsPerOutcome) {
    EXPECT_FALSE(hello_ack_refusal(HelloAckOutcome::Accepted).has_value());
    const auto denied = hello_ack_refusal(HelloAckOutcome::Denied).value();
    EXPECT_EQ(denied.log_line,
              "hello_ack_denied (server_authoritative) - missing/false auth flags");
    EXPECT_EQ(denied.dialog_title, "Authentication denied");
    const auto kill = hello_ack_refusal(HelloAckOutcome::KillSwitch).value();
    EXPECT_EQ(kill.log_line, "server_kill_switch_active");
    EXPECT_EQ(kill.dialog_title, "Disabled");
    EXPECT_EQ(hello_sent_line(true), "hello_sent ok=True");
    EXPECT_EQ(hello_sent_line(false), "hello_sent ok=False");
}

}  // namespace
}  // namespace copier::engine
