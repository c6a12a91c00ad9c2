// The hub client against real loopback sockets and a scripted peer. Times are made small through
// ClientConfig; the only waits near a second are the heartbeat ones, whose 1-second floor is
// itself the behaviour under test.

#include "transport/client_tcp.h"

#ifdef __linux__
#include <dirent.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "support/captured_log.h"
#include "support/loopback_peer.h"
#include "support/name_lookup_stub.h"
#include "support/waitable_log.h"
#include "transport/frame_codec.h"

namespace copier::transport {
namespace {

using testutil::CapturedLog;
using testutil::LoopbackPeer;
using testutil::PeerConnection;
using testutil::WaitableLog;
using Statuses = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Used as a deadline rather than a delay: a wait returns as soon as its condition holds, so a
// large value costs time only when a test is about to fail. Checks on speed use their own tighter
// limits.
constexpr double kWait = 5.0;  // upper bound for things that should happen promptly

// Base settings that the tests then override one field at a time. The back-off runs from 50 ms to
// 200 ms so several redials fit in a second, while the 60 s heartbeat keeps unplanned frames off
// the wire for tests that compare exactly what the peer received.
ClientConfig fast_config(int port) {
    ClientConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = port;
    cfg.reconnect_min_s = 0.05;
    cfg.reconnect_max_s = 0.2;
    cfg.socket_timeout_s = 2.0;
    cfg.heartbeat_interval_s = 60.0;  // out of the way unless a test is about heartbeats
    cfg.heartbeat_timeout_s = 120.0;
    return cfg;
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A client whose frames, statuses and log lines are recorded. The recorders are shared with
// the callbacks, which may run after the client is gone.
struct Harness {
    // Empty handlers are replaced by recorders; a test that passes its own handler leaves the
    // matching recorder here empty and has to keep its own. The lambdas capture local copies of
    // the shared pointers instead of `this`, so a late callback on the receive thread still finds
    // a live recorder after the harness has been destroyed.
    explicit Harness(ClientConfig cfg, FrameHandler on_message = {}, StatusHandler on_status = {}) {
        auto frames_log = frames;
        auto statuses_log = statuses;
        if (!on_message) on_message = [frames_log](Json f) { frames_log->add(std::move(f)); };
        if (!on_status) on_status = [statuses_log](const std::string& s) { statuses_log->add(s); };
        client = std::make_unique<TCPClient>(std::move(cfg), std::move(on_message),
                                             std::move(on_status), log.logger());
    }
    // Stops the client before any member is destroyed, so tests that return early through a failed
    // ASSERT also end their client.
    ~Harness() {
        if (client) client->stop();
    }

    std::shared_ptr<WaitableLog<Json>> frames = std::make_shared<WaitableLog<Json>>();
    std::shared_ptr<WaitableLog<std::string>> statuses =
        std::make_shared<WaitableLog<std::string>>();
    CapturedLog log;
    // Declared last, so it is built after the recorders and the log and destroyed before them.
    // Keep that order when adding members.
    std::unique_ptr<TCPClient> client;
};

// Drops the 4-byte length header. A string shorter than that makes substr throw std::out_of_range,
// which fails the test.
std::string body_of(const std::string& frame_bytes) {
    return frame_bytes.substr(4);
}

// Replaces the one field that changes from run to run so whole bodies can be compared as text. The
// pattern accepts only whole seconds with a trailing Z; a stamp in another shape is left alone and
// makes the comparison fail, so the format is checked as well.
std::string with_fixed_ts(std::string body) {
    static const std::regex ts(R"("ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")");
    return std::regex_replace(body, ts, R"("ts":"2024-01-31T09:05:00Z")");
}

// ---- Timing and stamping rules ------------------------------------------------------------

TEST(ClientRules, BackoffGrowsByHalfAndCapsAtMaximum) {
    // Each value is 1.5 times the one before: 5.0625 gives 7.59375, the next product of about
    // 11.39 is cut to 10, and from there it stays at 10. The first entry also pins the default
    // minimum at 1 s, and the cap pins the default maximum at 10 s.
    const std::vector<double> expected = {1, 1.5, 2.25, 3.375, 5.0625, 7.59375, 10, 10};
    double wait = ClientConfig{}.reconnect_min_s;
    for (double want : expected) {
        EXPECT_DOUBLE_EQ(wait, want);
        wait = TCPClient::next_backoff(wait, ClientConfig{}.reconnect_max_s);
    }
}

TEST(ClientRules, HeartbeatPeriodNeverUnderOneSecond) {
    // Intervals of zero, below zero and below one all become 1 s, and 1.0 itself sits on the
    // boundary. Anything above passes through unchanged, so the floor does not round.
    const std::vector<std::pair<double, double>> cases = {{0.0, 1.0}, {0.5, 1.0}, {-3.0, 1.0},
                                                          {1.0, 1.0}, {2.5, 2.5}, {10.0, 10.0}};
    for (const auto& [interval, period] : cases) {
        EXPECT_DOUBLE_EQ(TCPClient::heartbeat_period(interval), period) << interval;
    }
}

// The arguments are the present time, the time of the last reception and the limit, all in
// seconds. The comparison is strict: 1030 - 1000 equals the limit and passes, one millisecond more
// does not.
TEST(ClientRules, SilenceWatchFiresOnlyPastTheLimit) {
    EXPECT_FALSE(TCPClient::silence_expired(1030.0, 1000.0, 30.0));  // exactly 30 s is allowed
    EXPECT_TRUE(TCPClient::silence_expired(1030.001, 1000.0, 30.0));
    EXPECT_FALSE(TCPClient::silence_expired(1010.0, 1000.0, 30.0));
}

// Pins the exact bytes of a heartbeat, including key order. Without a token the session_token key
// is left out altogether instead of being written as null or empty text, which is what keeps the
// body at 107 bytes.
TEST(ClientRules, HeartbeatBeforeTokenIs107BytesBehindItsHeader) {
    Json beat = TCPClient::heartbeat_frame();
    TCPClient::stamp(beat, std::nullopt, "SLAVE");
    const std::string body = json::dump_compact(beat);
    EXPECT_EQ(with_fixed_ts(body),
              R"({"version":2,"event":"HEARTBEAT","ts":"2024-01-31T09:05:00Z",)"
              R"("payload":{"client":"SLAVE"},"source":"SLAVE"})");
    EXPECT_EQ(body.size(), 107u);
    // 107 is 0x6B, held in the last of four big-endian length bytes. The explicit length of 4 is
    // needed because a plain C string would end at the first zero byte.
    EXPECT_EQ(encode_frame(beat).substr(0, 4), std::string("\x00\x00\x00\x6B", 4));

    Json with_token = TCPClient::heartbeat_frame();
    TCPClient::stamp(with_token, "tok-9", "SLAVE");
    EXPECT_EQ(with_fixed_ts(json::dump_compact(with_token)),
              R"({"version":2,"event":"HEARTBEAT","ts":"2024-01-31T09:05:00Z",)"
              R"("payload":{"client":"SLAVE"},"session_token":"tok-9","source":"SLAVE"})");
}

// Each row parses `in`, stamps it and compares the text again, so key order counts too: new keys
// go to the end, the token before the source. The rows show that an existing key is kept even when
// its value is null or empty, that HELLO is recognised in either case, and that a frame without a
// usable event name is left as it was.
TEST(ClientRules, StampingTable) {
    struct Case {
        const char* name;
        const char* in;
        // std::nullopt means that no value was set. For the token, empty text has the same effect,
        // as the "empty token not stamped" row shows.
        std::optional<std::string> token;
        std::optional<std::string> source;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"plain event", R"({"event":"PONG"})", "T", "SLAVE",
         R"({"event":"PONG","session_token":"T","source":"SLAVE"})"},
        {"lower-case event", R"({"event":"heartbeat"})", "T", "SLAVE",
         R"({"event":"heartbeat","session_token":"T","source":"SLAVE"})"},
        {"HELLO untouched", R"({"event":"HELLO","auth":{}})", "T", "SLAVE",
         R"({"event":"HELLO","auth":{}})"},
        {"hello untouched", R"({"event":"hello"})", "T", "SLAVE", R"({"event":"hello"})"},
        {"no event", R"({"a":1})", "T", "SLAVE", R"({"a":1})"},
        {"null event", R"({"event":null})", "T", "SLAVE", R"({"event":null})"},
        {"empty event", R"({"event":""})", "T", "SLAVE", R"({"event":""})"},
        {"existing null token kept", R"({"event":"X","session_token":null})", "T", "SLAVE",
         R"({"event":"X","session_token":null,"source":"SLAVE"})"},
        {"existing source kept", R"({"event":"X","source":""})", "T", "SLAVE",
         R"({"event":"X","source":"","session_token":"T"})"},
        {"auth object gets token", R"({"event":"X","auth":{"k":1}})", "T", std::nullopt,
         R"({"event":"X","auth":{"k":1,"session_token":"T"},"session_token":"T"})"},
        {"auth token kept", R"({"event":"X","auth":{"session_token":"A"}})", "T", std::nullopt,
         R"({"event":"X","auth":{"session_token":"A"},"session_token":"T"})"},
        {"auth text: top level only", R"({"event":"X","auth":"a"})", "T", std::nullopt,
         R"({"event":"X","auth":"a","session_token":"T"})"},
        {"auth number: top level only", R"({"event":"X","auth":5})", "T", std::nullopt,
         R"({"event":"X","auth":5,"session_token":"T"})"},
        {"empty token not stamped", R"({"event":"X","auth":{}})", "", "SLAVE",
         R"({"event":"X","auth":{},"source":"SLAVE"})"},
        {"no names", R"({"event":"X"})", std::nullopt, std::nullopt, R"({"event":"X"})"},
        {"not an object", R"([1,2])", "T", "SLAVE", R"([1,2])"},
    };
    for (const Case& c : cases) {
        Json frame = json::parse(c.in);
        TCPClient::stamp(frame, c.token, c.source);
        EXPECT_EQ(json::dump_compact(frame), c.out) << c.name;
    }

    // A number as event is neither absent nor text. Unlike the null and empty rows above, it
    // raises an error instead of leaving the frame unstamped.
    Json not_text = json::parse(R"({"event":5})");
    EXPECT_ANY_THROW(TCPClient::stamp(not_text, "T", "SLAVE"));
}

// ---- Statuses and back-off ----------------------------------------------------------------

TEST(ClientStatuses, RefusedDialBacksOffAndGrows) {
    Harness h(fast_config(testutil::refused_port()));
    h.client->connect();
    // The seventh "connecting" means six back-off waits have run in full, which is what the six
    // expected gaps below need.
    ASSERT_TRUE(h.statuses->wait_for("connecting", kWait, 7));
    h.client->stop();
    ASSERT_TRUE(h.statuses->wait_for("stopped", kWait));

    // Copied only after "stopped" has been seen, so the list is complete and its last entry can be
    // checked.
    const Statuses all = h.statuses->items();
    // Runs over seven pairs, indices 0 to 13. The seventh dial is refused like the others, so its
    // "disconnected" is there even though stop() was called around that time.
    for (std::size_t i = 0; i + 1 < 14; i += 2) {
        EXPECT_EQ(all[i], "connecting") << i;
        EXPECT_EQ(all[i + 1], "disconnected") << i;
    }
    EXPECT_EQ(all.back(), "stopped");
    EXPECT_TRUE(h.log.contains("tcp_disconnected: connect to 127.0.0.1:"));

    // Gaps between attempts: 0.05, then x1.5 each time, capped at 0.2.
    std::vector<Clock::time_point> attempts;
    for (const auto& [status, at] : h.statuses->timed_items()) {
        if (status == "connecting") attempts.push_back(at);
    }
    // Seven attempts give six gaps. The fifth would be 0.16875 x 1.5 = 0.253 and is cut to 0.2.
    // The lower bound is tight, since a wait must not end early, while the upper one leaves half a
    // second for a busy machine.
    const std::vector<double> expected = {0.05, 0.075, 0.1125, 0.16875, 0.2, 0.2};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double gap = seconds_between(attempts[i], attempts[i + 1]);
        EXPECT_GE(gap, expected[i] * 0.95) << "gap " << i;
        EXPECT_LT(gap, expected[i] + 0.5) << "gap " << i;
    }
}

TEST(ClientStatuses, LostConnectionRedialsAndEachGoodDialResetsTheBackoff) {
    LoopbackPeer peer;
    ClientConfig cfg = fast_config(peer.port());
    // With the 0.2 s cap of fast_config a missing reset would go unnoticed: 0.05 + 0.075 + 0.1125
    // + 0.16875 + 4 x 0.2 is about 1.2 s, under the limit checked below. With the reset, the eight
    // waits add up to only 0.4 s.
    cfg.reconnect_max_s = 10.0;  // without the reset, 8 losses would wait 2.4 s in all
    Harness h(cfg);
    h.client->connect();

    const auto start = Clock::now();
    for (int i = 0; i < 8; ++i) {
        auto conn = peer.accept(kWait);
        ASSERT_TRUE(conn) << i;
        conn->close();
    }
    // The ninth connection stays undisturbed by the script, so the eight waits before it are all
    // inside the measured time.
    ASSERT_TRUE(peer.accept(kWait));
    const double elapsed = seconds_between(start, Clock::now());
    EXPECT_LT(elapsed, 1.5);

    ASSERT_TRUE(h.statuses->wait_for("connected", kWait, 9));
    const Statuses all = h.statuses->items();
    const Statuses cycle = {"connecting", "connected", "disconnected"};
    // Eight full cycles of three statuses make 24 entries. Whatever the ninth dial adds comes
    // after them and is not compared.
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(all[i], cycle[i % 3]) << i;
    EXPECT_TRUE(h.log.contains("WARNING | tcp_disconnected: socket closed"));
}

// Covers both ways a connection can fail: the dial itself is refused, or an established connection
// is closed by the peer. In each case "disconnected" is still reported before "stopped", and the
// exact lists show that no second "connecting" follows.
TEST(ClientStatuses, WithoutReconnectTheFirstFailureStops) {
    {
        ClientConfig cfg = fast_config(testutil::refused_port());
        cfg.reconnect = false;
        Harness h(cfg);
        h.client->connect();
        ASSERT_TRUE(h.statuses->wait_for("stopped", kWait));
        EXPECT_EQ(h.statuses->items(), (Statuses{"connecting", "disconnected", "stopped"}));
    }
    {
        LoopbackPeer peer;
        ClientConfig cfg = fast_config(peer.port());
        cfg.reconnect = false;
        Harness h(cfg);
        h.client->connect();
        auto conn = peer.accept(kWait);
        ASSERT_TRUE(conn);
        conn->close();
        ASSERT_TRUE(h.statuses->wait_for("stopped", kWait));
        EXPECT_EQ(h.statuses->items(),
                  (Statuses{"connecting", "connected", "disconnected", "stopped"}));
        EXPECT_TRUE(h.log.contains("tcp_disconnected: socket closed"));
    }
}

TEST(ClientStatuses, StopWhileConnectedClosesWithoutWarning) {
    LoopbackPeer peer;
    Harness h(fast_config(peer.port()));
    h.client->connect();
    auto conn = peer.accept(kWait);
    ASSERT_TRUE(conn);
    // The peer can accept before the client has finished its side of the dial, so accept() alone
    // does not prove that is_connected() is true yet. The status does.
    ASSERT_TRUE(h.statuses->wait_for("connected", kWait));
    EXPECT_TRUE(h.client->is_connected());

    h.client->stop();
    // Must hold as soon as stop() returns, before "stopped" has been reported by the receive
    // thread; that is why this check comes ahead of the waits.
    EXPECT_FALSE(h.client->is_connected());
    EXPECT_TRUE(conn->wait_closed(kWait));
    ASSERT_TRUE(h.statuses->wait_for("stopped", kWait));
    // The usual case is a read cut short ("disconnected" first); a stop that lands between two
    // reads ends the loop without a failure and goes straight to "stopped".
    const Statuses cut = {"connecting", "connected", "disconnected", "stopped"};
    const Statuses between = {"connecting", "connected", "stopped"};
    const Statuses got = h.statuses->items();
    EXPECT_TRUE(got == cut || got == between) << testing::PrintToString(got);
    // A stop that was asked for is not a fault, so even when "disconnected" is reported the log
    // must hold no matching line.
    EXPECT_FALSE(h.log.contains("tcp_disconnected"));
    EXPECT_FALSE(h.client->send(Json{{"event", "X"}}));
}

// The back-off here is 30 s, far beyond every deadline in the test. "stopped" can therefore arrive
// in time only if stop() wakes the waiting thread, and the exact list shows that the wake-up does
// not lead to another dial.
TEST(ClientStatuses, StopCutsTheBackoffWaitShort) {
    ClientConfig cfg = fast_config(testutil::refused_port());
    cfg.reconnect_min_s = 30.0;
    Harness h(cfg);
    h.client->connect();
    ASSERT_TRUE(h.statuses->wait_for("disconnected", kWait));
    const auto stop_at = Clock::now();
    h.client->stop();
    ASSERT_TRUE(h.statuses->wait_for("stopped", kWait));
    EXPECT_LT(seconds_between(stop_at, Clock::now()), 2.0);
    EXPECT_EQ(h.statuses->items(), (Statuses{"connecting", "disconnected", "stopped"}));
}

TEST(ClientStatuses, DialCompletingAfterStopReportsConnectedThenStopped) {
    LoopbackPeer peer;
    // The status handler has to exist before the client it must stop, so it gets an empty slot
    // that is filled once the harness is built. The slot must be set before connect(), because the
    // first "connecting" reads it at once and would otherwise go through a null pointer.
    auto slot = std::make_shared<std::atomic<TCPClient*>>(nullptr);
    auto statuses = std::make_shared<WaitableLog<std::string>>();
    // The stop arrives while the receive thread is about to dial.
    Harness h(fast_config(peer.port()), {}, [slot, statuses](const std::string& s) {
        statuses->add(s);
        // stop() is called from inside a callback here, on the client's own receive thread. A
        // stop() that waited for that thread to end would wait for itself and never return.
        if (s == "connecting") slot->load()->stop();
    });
    slot->store(h.client.get());
    h.client->connect();
    ASSERT_TRUE(statuses->wait_for("stopped", kWait));
    // The dial still completes and is reported, but the stop is noticed before any read begins.
    // There is no failed read, so "disconnected" is absent and nothing is logged.
    EXPECT_EQ(statuses->items(), (Statuses{"connecting", "connected", "stopped"}));
    auto conn = peer.accept(kWait);
    ASSERT_TRUE(conn);
    std::string received;
    EXPECT_TRUE(conn->wait_closed(kWait, &received));
    // The connection was opened and closed without a byte sent, so no heartbeat slipped out in
    // between.
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(h.log.contains("tcp_disconnected"));
}

// stop() does not use the client up: the same object can be connected again. Connecting right
// after stop() also means the new run may start while the old one is still ending, and the old one
// must not disturb the new connection.
TEST(ClientStatuses, ConnectAfterStopDialsAgain) {
    LoopbackPeer peer;
    Harness h(fast_config(peer.port()));
    h.client->connect();
    auto first = peer.accept(kWait);
    ASSERT_TRUE(first);
    ASSERT_TRUE(h.statuses->wait_for("connected", kWait));
    h.client->stop();
    h.client->connect();
    auto second = peer.accept(kWait);
    ASSERT_TRUE(second);
    // Asks for the second "connected", since the one from the first run is already in the list and
    // would satisfy a plain wait at once.
    ASSERT_TRUE(h.statuses->wait_for("connected", kWait, 2));
    EXPECT_TRUE(h.client->is_connected());
}

TEST(ClientStatuses, StopBeforeConnectDoesNothing) {
    Harness h(fast_config(testutil::refused_port()));
    h.client->stop();
    EXPECT_FALSE(h.client->is_connected());
    Json frame = json::parse(R"({"event":"X"})");
    h.client->set_source("SLAVE");
    // send() works on the caller's object and stamps it before it finds out that there is no
    // connection, so a frame can come back changed from a failed call. No token was set, hence
    // only the source is added.
    EXPECT_FALSE(h.client->send(frame));
    EXPECT_EQ(json::dump_compact(frame), R"({"event":"X","source":"SLAVE"})");  // still stamped
    EXPECT_EQ(h.statuses->size(), 0u);
    EXPECT_TRUE(h.log.records().empty());
}

// ---- Threads and lifetime -----------------------------------------------------------------

// The names of this process's threads (Linux only; empty elsewhere).
[[maybe_unused]] std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
#ifdef __linux__
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    ::closedir(dir);
#endif
    return names;
}

TEST(ClientThreads, NamedThreadsAndDestructionWithoutWaiting) {
    LoopbackPeer peer;
    auto statuses = std::make_shared<WaitableLog<std::string>>();
    {
        ClientConfig cfg = fast_config(peer.port());
        TCPClient client(
            cfg, [](Json) {}, [statuses](const std::string& s) { statuses->add(s); });
        client.connect();
        auto conn = peer.accept(kWait);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(statuses->wait_for("connected", kWait));
#ifdef __linux__
        const auto names = thread_names();
        // Asks for at least one instead of exactly one, because receive threads are detached and
        // one from an earlier test in this process may still be finishing under the same name.
        EXPECT_GE(names.count("tcpclient-rx"), 1u);
        EXPECT_GE(names.count("tcpclient-hb"), 1u);
#endif
        // The client goes out of scope here without stop(): the destructor must not wait.
    }
    // The detached receive thread still owns the shared state and reports its end.
    EXPECT_TRUE(statuses->wait_for("stopped", kWait));
}

// Checks that stop() can break into a write in progress. A stop() that first waited for the writer
// to finish would be held up for as long as the peer refuses to read.
TEST(ClientThreads, StopReturnsAtOnceWhileAWriteIsBlocked) {
    LoopbackPeer peer;
    ClientConfig cfg = fast_config(peer.port());
    cfg.socket_timeout_s = 30.0;  // a blocked write would otherwise hold on for this long
    Harness h(cfg);
    h.client->connect();
    auto conn = peer.accept(kWait);  // never reads
    ASSERT_TRUE(conn);
    ASSERT_TRUE(h.statuses->wait_for("connected", kWait));

    std::atomic<int> sent{0};
    std::atomic<bool> last_result{true};
    std::thread writer([&] {
        // At 1.5 million characters the frame stays below the 2097152-byte limit, so send() cannot
        // fail for its size. It is large enough that a few of them fill the socket buffers of a
        // peer that does not read.
        Json big = Json{{"event", "BULK"}, {"data", std::string(1'500'000, 'x')}};
        while (true) {
            const bool ok = h.client->send(big);
            if (!ok) {
                last_result = false;
                return;
            }
            ++sent;
        }
    });
    // Wait until the writer has made no progress for a while: it is stuck in a full buffer.
    int seen = -1;
    while (seen != sent.load()) {
        seen = sent.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto stop_at = Clock::now();
    h.client->stop();
    const double stop_took = seconds_between(stop_at, Clock::now());
    // Joined before the result is read, and before `sent` and `last_result` go out of scope, since
    // the writer holds references to both.
    writer.join();
    const double writer_took = seconds_between(stop_at, Clock::now());

    EXPECT_LT(stop_took, 0.5);
    // Well below the 30 s socket time-out, so passing means the blocked write was cut off by
    // stop() and did not run into its own limit.
    EXPECT_LT(writer_took, 5.0);
    EXPECT_FALSE(last_result.load());
    EXPECT_TRUE(h.statuses->wait_for("stopped", kWait));
}

// ---- Sending ------------------------------------------------------------------------------

TEST(ClientSend, StampsOnTheWireAndLeavesHelloAlone) {
    LoopbackPeer peer;
    ClientConfig cfg = fast_config(peer.port());
    cfg.host = "localhost";  // a name, resolved to IPv4
    Harness h(cfg);
    h.client->set_source("SLAVE");
    h.client->set_session_token("tok-1");
    h.client->connect();
    auto conn = peer.accept(kWait);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(h.statuses->wait_for("connected", kWait));

    Json hello = json::parse(R"({"event":"HELLO","auth":{"account_key":"k"}})");
    Json event = json::parse(R"({"event":"TRADE_ACK","auth":{"account_key":"k"}})");
    ASSERT_TRUE(h.client->send(hello));
    ASSERT_TRUE(h.client->send(event));
    ASSERT_TRUE(h.client->send(TCPClient::heartbeat_frame()));
    // The caller's object carries the stamps after send(), which lets the second frame on the wire
    // be compared with it below. The token goes in twice, inside auth and at the top level, and
    // the existing account_key is untouched.
    EXPECT_EQ(json::dump_compact(event),
              R"({"event":"TRADE_ACK","auth":{"account_key":"k","session_token":"tok-1"},)"
              R"("session_token":"tok-1","source":"SLAVE"})");

    // Frames are read in the order they were sent, so the three results also show that send()
    // keeps order and does not mix the bytes of one frame with another.
    auto first = conn->recv_frame_bytes(kWait);
    auto second = conn->recv_frame_bytes(kWait);
    auto third = conn->recv_frame_bytes(kWait);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(body_of(*first), R"({"event":"HELLO","auth":{"account_key":"k"}})");
    EXPECT_EQ(body_of(*second), json::dump_compact(event));
    EXPECT_EQ(with_fixed_ts(body_of(*third)),
              R"({"version":2,"event":"HEARTBEAT","ts":"2024-01-31T09:05:00Z",)"
              R"("payload":{"client":"SLAVE"},"session_token":"tok-1","source":"SLAVE"})");
}

TEST(ClientSend, OversizeFrameFailsDropsTheConnectionAndPutsNothingOnTheWire) {
    LoopbackPeer peer;
    Harness h(fast_config(peer.port()));
    h.client->connect();
    auto conn = peer.accept(kWait);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(h.statuses->wait_for("connected", kWait));

    // {"event":"X","data":"..."} with a body one byte over the limit.
    const std::size_t overhead = std::string(R"({"event":"X","data":""})").size();
    Json big =
        Json{{"event", "X"}, {"data", std::string(config::MAX_FRAME_BYTES + 1 - overhead, 'a')}};
    ASSERT_EQ(json::dump_compact(big).size(), config::MAX_FRAME_BYTES + 1);
    EXPECT_FALSE(h.client->send(big));

    std::string received;
    EXPECT_TRUE(conn->wait_closed(kWait, &received));
    // The size has to be checked before the header is written. A header sent ahead of a refused
    // body would leave the peer waiting for bytes that never come.
    EXPECT_TRUE(received.empty());
    const auto failed = h.log.matching("tcp_send_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, logging::ERROR);
    EXPECT_NE(failed[0].msg.find("frame too large: 2097153 > 2097152"), std::string::npos);
    EXPECT_NE(failed[0].msg.find("ValueError"), std::string::npos);

    EXPECT_TRUE(peer.accept(kWait));  // dialled again
    ASSERT_TRUE(h.statuses->wait_for("connected", kWait, 2));
    // Index 2 follows "connecting" and "connected" of the first dial, so the failed send is seen
    // to end that connection before the redial.
    EXPECT_EQ(h.statuses->items()[2], "disconnected");
}

// ---- Receiving ----------------------------------------------------------------------------

TEST(ClientReceive, FailingCallbacksDoNotStopTheReading) {
    LoopbackPeer peer;
    auto frames = std::make_shared<WaitableLog<Json>>();
    Harness h(
        fast_config(peer.port()),
        [frames](Json f) {
            frames->add(f);
            // The is_object test has to come first: value() throws on an array, which would add a
            // second on_message_failed line for the [1,2] frame. The frame is recorded before the
            // throw, so all three are counted.
            if (f.is_object() && f.value("event", "") == "BOOM")
                throw std::runtime_error("handler exploded");
        },
        [](const std::string&) { throw std::runtime_error("status handler exploded"); });
    h.client->connect();
    auto conn = peer.accept(kWait);
    ASSERT_TRUE(conn);
    conn->send_frame(Json{{"event", "BOOM"}});
    conn->send_frame(Json::array({1, 2}));
    conn->send_frame(Json{{"event", "AFTER"}});
    ASSERT_TRUE(frames->wait_for_size(3, kWait));
    EXPECT_EQ(frames->items()[1], Json::array({1, 2}));
    EXPECT_EQ(frames->items()[2]["event"], "AFTER");

    const auto failed = h.log.matching("on_message_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, logging::ERROR);
    EXPECT_NE(failed[0].msg.find("handler exploded"), std::string::npos);
    EXPECT_TRUE(h.client->is_connected());
    EXPECT_GT(h.client->last_rx_ts(), 0.0);
}

// One way for a peer to misbehave, given as raw bytes because send_frame would only produce
// well-formed frames. An empty `error` accepts any reason, used where the text comes from the JSON
// parser and its wording is not part of the contract.
struct HostilePeer {
    const char* name;
    std::string bytes;  // what the peer writes after accepting
    bool close_after;   // then closes its end
    const char* error;  // expected inside "tcp_disconnected: {error}"
};

// GoogleTest finds this overload by argument type and prints the case name, instead of dumping the
// bytes of the struct in failure messages.
void PrintTo(const HostilePeer& c, std::ostream* os) {
    *os << c.name;
}

class ClientHostilePeer : public ::testing::TestWithParam<HostilePeer> {};

TEST_P(ClientHostilePeer, EndsInDisconnectAndRedial) {
    const HostilePeer& c = GetParam();
    LoopbackPeer peer;
    ClientConfig cfg = fast_config(peer.port());
    // Short because the "silent" case ends only through this time-out. It applies to the redialled
    // connection too, which hears nothing either and is dropped again in turn, so the status list
    // keeps growing while the test looks at it.
    cfg.socket_timeout_s = 0.3;
    Harness h(cfg);
    h.client->connect();
    auto conn = peer.accept(kWait);
    ASSERT_TRUE(conn);
    if (!c.bytes.empty()) conn->send_bytes(c.bytes);
    if (c.close_after) conn->close();

    ASSERT_TRUE(h.log.wait_for(std::string("tcp_disconnected: ") + c.error, kWait))
        << testing::PrintToString(h.log.matching("tcp_disconnected").size());
    auto again = peer.accept(kWait);
    EXPECT_TRUE(again);
    ASSERT_TRUE(h.statuses->wait_for("connected", kWait, 2));
    const Statuses all = h.statuses->items();
    // Compares only the first four entries, as later redials may already have added more. The
    // second "connected" awaited above guarantees that at least five exist.
    EXPECT_EQ((Statuses(all.begin(), all.begin() + 4)),
              (Statuses{"connecting", "connected", "disconnected", "connecting"}));
    EXPECT_EQ(h.frames->size(), 0u);
    if (!c.close_after) {
        EXPECT_TRUE(conn->wait_closed(kWait));  // the client hung up
    }
}

// The header is read as an unsigned big-endian number: the letters "GET " are 0x47455420, or
// 1195725856, and four 0xFF bytes are 4294967295, not -1. In body_cut_in_half the header promises
// 20 bytes and 9 arrive. Literals with zero bytes carry an explicit length so they are not cut at
// the first zero.
INSTANTIATE_TEST_SUITE_P(
    Faults, ClientHostilePeer,
    ::testing::Values(
        HostilePeer{"http_garbage", "GET / HTTP/1.1\r\n\r\n", false,
                    "invalid frame length: 1195725856"},
        HostilePeer{"zero_length", std::string("\x00\x00\x00\x00", 4), false,
                    "invalid frame length: 0"},
        HostilePeer{"largest_length", "\xFF\xFF\xFF\xFF", false,
                    "invalid frame length: 4294967295"},
        HostilePeer{"header_cut", std::string("\x00\x00", 2), true, "socket closed"},
        HostilePeer{"body_cut_in_half", std::string("\x00\x00\x00\x14", 4) + R"({"event":)", true,
                    "socket closed"},
        HostilePeer{"body_not_json", std::string("\x00\x00\x00\x05", 4) + "{oops", false, ""},
        HostilePeer{"body_not_utf8", std::string("\x00\x00\x00\x03", 4) + "\"\xFF\"", false, ""},
        HostilePeer{"silent", "", false, "timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Dialling a host name -----------------------------------------------------------------

TEST(ClientDial, AHostNameIsLookedUpWithinTheTimeOutAndStopNeverWaitsForIt) {
    // Declared before both clients so that it is destroyed after them, and the names are set up
    // before anything dials.
    testutil::NameLookupStub names;
    LoopbackPeer peer;
    names.answer("hub.example", "127.0.0.1");
    names.hang("dead.example");

    {
        ClientConfig named = fast_config(peer.port());
        named.host = "hub.example";
        Harness h(named);
        h.client->connect();
        EXPECT_TRUE(peer.accept(kWait));
        EXPECT_TRUE(h.statuses->wait_for("connected", kWait));
    }

    ClientConfig cfg = fast_config(peer.port());
    cfg.host = "dead.example";
    // The look-up for this name never answers, so the dial ends through this limit and is reported
    // like any other failed connection, with the name in the message.
    cfg.socket_timeout_s = 0.3;
    Harness h(cfg);
    const auto start = Clock::now();
    h.client->connect();
    ASSERT_TRUE(h.log.wait_for("tcp_disconnected: resolving 'dead.example': timed out", kWait));
    EXPECT_LT(seconds_between(start, Clock::now()), 2.0);
    EXPECT_TRUE(h.statuses->wait_for("disconnected", kWait));

    // Redialling joins the look-up that is still out; stop ends the wait at once.
    ASSERT_TRUE(h.statuses->wait_for("connecting", kWait, 2));
    const auto stop_at = Clock::now();
    h.client->stop();
    EXPECT_LT(seconds_between(stop_at, Clock::now()), 0.1);
    EXPECT_TRUE(h.statuses->wait_for("stopped", 1.0));
    // Two dials were made but one look-up was started. Starting a new one per attempt would pile
    // up hanging look-ups for as long as a name server stays silent.
    EXPECT_EQ(names.calls("dead.example"), 1);
}

// ---- Heartbeat and silence watch (real 1-second period) -----------------------------------

TEST(ClientHeartbeat, FirstBeatAfterOnePeriodThenSilenceWatchDropsATricklingPeer) {
    LoopbackPeer peer;
    ClientConfig cfg = fast_config(peer.port());
    cfg.heartbeat_interval_s = 0.2;  // below the floor: the period is 1 s
    cfg.heartbeat_timeout_s = 1.5;   // passes between the first and the second beat
    cfg.socket_timeout_s = 0.5;      // each trickled byte keeps the read alive
    Harness h(cfg);
    h.client->set_source("SLAVE");
    h.client->connect();
    auto conn = peer.accept(kWait);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(h.statuses->wait_for("connected", kWait));
    const auto connected_at = Clock::now();

    // A frame that never completes: its header promises 1000 bytes, then one byte every 100 ms.
    std::atomic<bool> trickling{true};
    // 0x03E8 is 1000. At one byte every 100 ms the body would take about 100 s, so it cannot
    // complete during the test.
    conn->send_bytes(std::string("\x00\x00\x03\xE8", 4));
    std::thread trickle([&] {
        while (trickling) {
            try {
                conn->send_bytes(" ");
            } catch (...) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    auto beat = conn->recv_frame_bytes(3.0);
    const double beat_after = seconds_between(connected_at, Clock::now());
    ASSERT_TRUE(beat);
    // The clock starts only after the status was seen here, slightly later than in the client, so
    // a little under the full second is allowed.
    EXPECT_GE(beat_after, 0.9);
    EXPECT_EQ(beat->substr(0, 4), std::string("\x00\x00\x00\x6B", 4));
    EXPECT_EQ(with_fixed_ts(body_of(*beat)),
              R"({"version":2,"event":"HEARTBEAT","ts":"2024-01-31T09:05:00Z",)"
              R"("payload":{"client":"SLAVE"},"source":"SLAVE"})");

    EXPECT_TRUE(h.log.wait_for("WARNING | tcp_heartbeat_timeout forcing_reconnect", 3.0));
    std::string rest;
    EXPECT_TRUE(conn->wait_closed(kWait, &rest));
    EXPECT_TRUE(rest.empty());  // the watch closes without sending a heartbeat
    trickling = false;
    trickle.join();

    // The watch closes the client's own socket; the blocked read notices this and goes through the
    // usual disconnect path, which reports and redials.
    EXPECT_TRUE(h.log.wait_for("tcp_disconnected: socket closed", kWait));
    EXPECT_TRUE(peer.accept(kWait));
    EXPECT_TRUE(h.statuses->wait_for("connected", kWait, 2));
}

// While the handler runs, the receive thread cannot read, so no reception is recorded even though
// the peer has already sent more. Counting that time would drop a healthy connection at the 2 s
// check, in the middle of the 3 s hold.
TEST(ClientHeartbeat, TimeTheFrameHandlerSpendsWaitingIsNotSilence) {
    LoopbackPeer peer;
    ClientConfig cfg = fast_config(peer.port());
    cfg.heartbeat_interval_s = 0.2;  // the watch looks every second
    cfg.heartbeat_timeout_s = 1.5;
    cfg.socket_timeout_s = 10.0;  // the read's own time-out stays out of the way
    // The handler holds the first frame for 3 s, as one waiting for room in a full queue would.
    auto frames = std::make_shared<WaitableLog<Json>>();
    auto hold = std::make_shared<std::atomic<bool>>(true);
    Harness h(cfg, [frames, hold](Json f) {
        // Taken before the frame is added, so it is true for the first frame alone and the second
        // one passes without a pause.
        const bool first = frames->size() == 0;
        frames->add(std::move(f));
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (first && hold->load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    h.client->connect();
    auto conn = peer.accept(kWait);
    ASSERT_TRUE(conn);
    conn->send_frame(Json{{"event", "PING"}});
    conn->send_frame(Json{{"event", "OPEN"}});
    // The second frame is delivered only after the hold ends, so its 3 s are added to the usual
    // deadline.
    ASSERT_TRUE(frames->wait_for_size(2, 3.0 + kWait));
    EXPECT_FALSE(h.log.contains("tcp_heartbeat_timeout"));
    const Statuses seen = h.statuses->items();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "disconnected"), 0);

    // Once the handler is back at the read, the silence counts again.
    EXPECT_TRUE(h.log.wait_for("WARNING | tcp_heartbeat_timeout forcing_reconnect", kWait));
    *hold = false;
}

}  // namespace
}  // namespace copier::transport
