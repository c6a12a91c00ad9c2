// The reference hub, run as a program on a free loopback port and spoken to with TCPClient.

#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/waitable_log.h"
#include "transport/client_tcp.h"

namespace copier::transport {
namespace {

using testutil::ChildProcess;
using testutil::WaitableLog;

// Upper limit for each read from the hub process and each wait for a frame; reached only when
// something expected does not come.
constexpr double kWait = 5.0;

// A demo_hub process on a port of the system's choosing.
struct Hub {
    // The hub prints its address once it is listening, so reading that line both yields the port
    // and makes sure a client can connect. If no line comes or it has another form, port stays 0
    // and no exception is raised, which is why tests check it before use. The regex has to match
    // the whole line.
    explicit Hub(std::vector<std::string> args) : proc(command(std::move(args))) {
        const auto first = proc.read_line(kWait);
        static const std::regex listening(R"(listening 127\.0\.0\.1:(\d+))");
        std::smatch m;
        if (first && std::regex_match(*first, m, listening)) port = std::stoi(m[1]);
    }

    // Static because it runs while `proc` is still being initialised, and so that a test expecting
    // the hub to fail can start it without this struct. Port 0 asks the system for a free port,
    // which keeps parallel runs from colliding. The caller's arguments follow the fixed ones.
    static std::vector<std::string> command(std::vector<std::string> args) {
        args.insert(args.begin(), {std::string(COPIER_BIN_DIR) + "/demo_hub", "--port", "0"});
        return args;
    }

    // SIGTERM, then the exit code; every line printed is kept in proc.lines().
    std::optional<int> terminate() {
        proc.signal(SIGTERM);
        // Reads until nothing more comes, so that output printed during shutdown is in
        // proc.lines() before the exit code is collected.
        while (proc.read_line(kWait)) {
        }
        return proc.wait_exit(kWait);
    }

    ChildProcess proc;
    int port = 0;
};

// A client of the hub, recording what it receives.
struct HubClient {
    // The callbacks hold their own references to the recorders, not to this object, because they
    // may run after it is gone. The source is set before connect() so that the first frames
    // already carry it.
    explicit HubClient(int port) {
        ClientConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = port;
        cfg.reconnect_min_s = 0.05;
        cfg.heartbeat_interval_s = 60.0;
        cfg.heartbeat_timeout_s = 120.0;
        auto f = frames;
        auto s = statuses;
        client = std::make_unique<TCPClient>(
            cfg, [f](Json frame) { f->add(std::move(frame)); },
            [s](const std::string& status) { s->add(status); });
        client->set_source("SLAVE");
        client->connect();
    }
    ~HubClient() { client->stop(); }

    // Waits for the connection first, since send() fails without one; the result is false if
    // either step fails. The client does not stamp HELLO frames, so the source is written here by
    // hand. The key is a Json value so that a test can send null as well as text.
    bool send_hello(const Json& key) {
        Json hello = Json::object();
        hello["version"] = 2;
        hello["event"] = "HELLO";
        hello["account_key"] = key;
        hello["auth"] = Json{{"account_key", key}};
        hello["source"] = "SLAVE";
        hello["payload"] = Json{{"role", "SLAVE"}, {"account_key", key}};
        return statuses->wait_for("connected", kWait) && client->send(hello);
    }

    // The first frame received with this event, waiting for it.
    std::optional<Json> wait_event(const std::string& event, std::size_t nth = 1) {
        std::optional<Json> found;
        frames->wait_until(
            [&](const std::vector<Json>& all) {
                std::size_t seen = 0;
                for (const Json& f : all) {
                    if (f.is_object() && f.value("event", "") == event && ++seen == nth) {
                        found = f;
                        return true;
                    }
                }
                return false;
            },
            kWait);
        return found;
    }

    std::shared_ptr<WaitableLog<Json>> frames = std::make_shared<WaitableLog<Json>>();
    std::shared_ptr<WaitableLog<std::string>> statuses =
        std::make_shared<WaitableLog<std::string>>();
    std::unique_ptr<TCPClient> client;
};

// Frames that are not objects are skipped before value() is called, because value() throws on
// them.
std::size_t count_event(const std::vector<Json>& frames, const std::string& event) {
    std::size_t n = 0;
    for (const Json& f : frames) n += (f.is_object() && f.value("event", "") == event) ? 1 : 0;
    return n;
}

TEST(DemoHub, ChecksKeysGrantsTokensAndReplaysTheScriptToAcceptedClients) {
    testutil::TempDir dir;
    const auto script = dir / "session.jsonl";
    {
        std::ofstream out(script);
        // The empty line after the first step is deliberate input: the replay must pass over it
        // and still reach CLOSE.
        out << R"({"delay_ms": 0, "frame": {"event": "OPEN", "payload": {"ticket": 7, "symbol": "EURUSD"}}})"
            << "\n\n"
            << R"({"delay_ms": 20, "frame": {"event": "CLOSE", "payload": {"ticket": 7}}})"
            << "\n";
    }
    Hub hub({"--key", "alpha-secret", "--key", "beta-secret", "--script", script.string(),
             "--ping-ms", "100"});
    ASSERT_GT(hub.port, 0);

    HubClient accepted(hub.port);
    // Uses the second of the two keys, so a hub that looked only at the first would fail here.
    ASSERT_TRUE(accepted.send_hello("beta-secret"));
    const auto ack = accepted.wait_event("HELLO_ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["auth_ok"], true);
    const std::string token = (*ack)["payload"].value("session_token", "");
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    EXPECT_EQ((*ack)["payload"]["caps"], Json({{"allow_run", true}}));

    // CLOSE is the last step of the script, so once it is here OPEN must already be in the record
    // and can be looked up without another wait. Both are compared as whole frames, which shows
    // that the hub passes them on without adding fields.
    const auto close = accepted.wait_event("CLOSE");
    ASSERT_TRUE(close);
    EXPECT_EQ(*close, json::parse(R"({"event":"CLOSE","payload":{"ticket":7}})"));
    const auto all = accepted.frames->items();
    const auto open_at = std::find_if(all.begin(), all.end(), [](const Json& f) {
        return f.is_object() && f.value("event", "") == "OPEN";
    });
    ASSERT_NE(open_at, all.end());
    EXPECT_EQ(*open_at,
              json::parse(R"({"event":"OPEN","payload":{"ticket":7,"symbol":"EURUSD"}})"));
    EXPECT_TRUE(accepted.wait_event("PING"));

    // A second client gets a token of its own.
    HubClient other(hub.port);
    ASSERT_TRUE(other.send_hello("alpha-secret"));
    const auto other_ack = other.wait_event("HELLO_ACK");
    ASSERT_TRUE(other_ack);
    EXPECT_EQ((*other_ack)["auth_ok"], true);
    EXPECT_NE((*other_ack)["payload"].value("session_token", ""), token);

    // Unknown and missing keys are refused, and such clients get no trade events: by the
    // second PING the script's first step (delay 0) would long have arrived.
    for (const Json& key : {Json("gamma"), Json("beta-secre"), Json(nullptr)}) {
        HubClient refused(hub.port);
        ASSERT_TRUE(refused.send_hello(key));
        const auto no = refused.wait_event("HELLO_ACK");
        ASSERT_TRUE(no) << key;
        EXPECT_EQ((*no)["auth_ok"], false) << key;
        EXPECT_FALSE((*no)["payload"].contains("session_token"));
        ASSERT_TRUE(refused.wait_event("PING", 2));
        EXPECT_EQ(count_event(refused.frames->items(), "OPEN"), 0u) << key;
    }

    // Has to come before the output is checked: it drains the remaining lines, and a clean exit on
    // SIGTERM gives code 0.
    EXPECT_EQ(hub.terminate(), 0);
    bool saw_masked_hello = false;
    for (const std::string& line : hub.proc.lines()) {
        // Both valid keys contain "secret", so this one search covers them. The granted token must
        // not be printed either, as it would let a reader of the log act as that client.
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        saw_masked_hello |= line.find(R"("account_key":"***")") != std::string::npos;
    }
    // Without this the checks above would also pass for a hub that printed no frames at all.
    EXPECT_TRUE(saw_masked_hello);
    EXPECT_EQ(hub.proc.lines().back(), "stopped");
}

TEST(DemoHub, DefaultKeyAndBuiltInSampleSession) {
    // Started without --key or --script, so the hub accepts the key "demo" and plays its own
    // session.
    Hub hub({});
    ASSERT_GT(hub.port, 0);
    HubClient client(hub.port);
    ASSERT_TRUE(client.send_hello("demo"));
    const auto ack = client.wait_event("HELLO_ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["auth_ok"], true);

    // The sample opens its first position a second after the HELLO.
    const auto open = client.wait_event("OPEN");
    ASSERT_TRUE(open);
    const Json& p = (*open)["payload"];
    // Only the presence of the fields is checked, so the sample's prices and volumes can change
    // freely; the symbol alone is pinned below.
    for (const char* field : {"ticket", "symbol", "side", "volume", "sl", "tp"}) {
        EXPECT_TRUE(p.contains(field)) << field;
    }
    EXPECT_EQ(p["symbol"], "EURUSD");
    EXPECT_EQ(hub.terminate(), 0);
}

TEST(DemoHub, RefusesABadScriptNamingTheLine) {
    testutil::TempDir dir;
    const auto script = dir / "bad.jsonl";
    {
        std::ofstream out(script);
        out << R"({"delay_ms": 0, "frame": {"event": "OPEN"}})"
            << "\n"
            << R"({"delay_ms": -5, "frame": {"event": "CLOSE"}})"
            << "\n";
    }
    ChildProcess proc(Hub::command({"--script", script.string()}));
    const auto err = proc.read_err_line(kWait);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("script line 2"), std::string::npos) << *err;
    EXPECT_EQ(proc.wait_exit(kWait), 1);
}

}  // namespace
}  // namespace copier::transport
