// hubcat's connect mode, run as a program against the reference hub.

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/child_process.h"
#include "support/loopback_peer.h"
#include "support/test_paths.h"

namespace copier::transport {
namespace {

using json::Json;
using testutil::ChildProcess;

constexpr double kWait = 5.0;

std::string bin(const char* name) {
    return std::string(COPIER_BIN_DIR) + "/" + name;
}

// Starting rfind at position 0 allows a match at the very beginning and nowhere else, so the rest
// of the text is not searched.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A demo_hub on a free port, sending PING every 100 ms.
struct Hub {
    Hub() : proc({bin("demo_hub"), "--port", "0", "--key", "k-1", "--ping-ms", "100"}) {
        const auto first = proc.read_line(kWait);
        std::smatch m;
        static const std::regex listening(R"(listening 127\.0\.0\.1:(\d+))");
        if (first && std::regex_match(*first, m, listening)) port = m[1];
    }
    ChildProcess proc;
    std::string port;
};

// Returns a predicate for read_until that accepts a line such as "# status connected t=0.012". The
// status is captured by value because the predicate outlives this call.
auto is_status(const std::string& status) {
    return [status](const std::string& line) {
        static const std::regex form(R"(# status (\w+) t=\d+\.\d{3})");
        std::smatch m;
        return std::regex_match(line, m, form) && m[1] == status;
    };
}

// Matches text rather than parsed JSON, so it relies on frames being printed without a space after
// the colon. Lines starting with # are statuses, not frames.
auto has_event(const std::string& event) {
    return [event](const std::string& line) {
        return !starts_with(line, "#") &&
               line.find("\"event\":\"" + event + "\"") != std::string::npos;
    };
}

TEST(HubcatConnect, SendsStdinLinesStampedAndPrintsFramesAndStatuses) {
    Hub hub;
    ASSERT_FALSE(hub.port.empty());
    ChildProcess cat({bin("hubcat"), "127.0.0.1", hub.port, "--token", "tok-7", "--source",
                      "TESTER", "--exit-on-eof"});
    ASSERT_TRUE(cat.read_until(is_status("connected"), kWait));

    cat.write_stdin(R"({"event":"HELLO","account_key":"k-1","auth":{"account_key":"k-1"}})"
                    "\n");
    const auto ack = cat.read_until(has_event("HELLO_ACK"), kWait);
    ASSERT_TRUE(ack);
    const Json ack_frame = json::parse(*ack);  // one compact JSON line
    // Dumping the parsed frame again must give the same text, which shows that the line was
    // already compact.
    EXPECT_EQ(json::dump_compact(ack_frame), *ack);
    EXPECT_EQ(ack_frame["auth_ok"], true);

    cat.write_stdin("{not json\n");
    const auto complaint = cat.read_err_line(kWait);
    ASSERT_TRUE(complaint);
    EXPECT_NE(complaint->find("line 2: bad JSON"), std::string::npos) << *complaint;

    // The hub prints what it receives, secrets masked: the note arrives stamped.
    cat.write_stdin(R"({"event":"NOTE","n":1})"
                    "\n");
    // The stamps follow the line's own fields, session_token first and then source. The token
    // tok-7 shows as *** in the hub's output.
    const auto note = hub.proc.read_until(
        [](const std::string& line) { return line.find("\"NOTE\"") != std::string::npos; }, kWait);
    ASSERT_TRUE(note);
    EXPECT_NE(note->find(R"({"event":"NOTE","n":1,"session_token":"***","source":"TESTER"})"),
              std::string::npos)
        << *note;
    // The HELLO went out without stamps, and nothing was sent for the bad line.
    for (const std::string& line : hub.proc.lines()) {
        // The closing quote in the pattern keeps HELLO_ACK lines out of this check.
        if (line.find("\"HELLO\"") != std::string::npos) {
            EXPECT_EQ(line.find("TESTER"), std::string::npos) << line;
        }
        EXPECT_EQ(line.find("not json"), std::string::npos) << line;
    }

    // With --exit-on-eof, the end of input is an orderly stop: a "stopped" status, then exit code
    // 0.
    cat.close_stdin();
    ASSERT_TRUE(cat.read_until(is_status("stopped"), kWait));
    EXPECT_EQ(cat.wait_exit(kWait), 0);
}

// Without --exit-on-eof, closing standard input must not end the client; SIGTERM does, and it
// still counts as an orderly stop with exit code 0.
TEST(HubcatConnect, KeepsRunningAfterEndOfInputUntilSignalled) {
    Hub hub;
    ASSERT_FALSE(hub.port.empty());
    ChildProcess cat({bin("hubcat"), "127.0.0.1", hub.port});
    ASSERT_TRUE(cat.read_until(is_status("connected"), kWait));
    cat.close_stdin();
    // Frames still arrive after the end of input: the client is alive.
    ASSERT_TRUE(cat.read_until(has_event("PING"), kWait));
    ASSERT_TRUE(cat.read_until(has_event("PING"), kWait));
    cat.signal(SIGTERM);
    ASSERT_TRUE(cat.read_until(is_status("stopped"), kWait));
    EXPECT_EQ(cat.wait_exit(kWait), 0);
}

// Nothing accepts on the chosen port, so the one attempt fails. The statuses are awaited in the
// order they must appear, and exit code 1 tells this ending from a requested stop.
TEST(HubcatConnect, WithoutReconnectEndsAfterTheFirstFailure) {
    ChildProcess cat(
        {bin("hubcat"), "127.0.0.1", std::to_string(testutil::refused_port()), "--no-reconnect"});
    EXPECT_TRUE(cat.read_until(is_status("connecting"), kWait));
    EXPECT_TRUE(cat.read_until(is_status("disconnected"), kWait));
    EXPECT_TRUE(cat.read_until(is_status("stopped"), kWait));
    EXPECT_EQ(cat.wait_exit(kWait), 1);
    const auto warning = cat.read_err_line(kWait);  // the client's log line
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find("WARNING | tcp_disconnected: "), std::string::npos) << *warning;
}

TEST(HubcatConnect, RefusesBadArguments) {
    // The cases are a port that is no number, a port above 65535, an unknown option, and an option
    // without its value. The first entry spells out its type so that the element type of the list
    // can be deduced; the others convert to it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"127.0.0.1", "port"},
                                                 {"127.0.0.1", "70000"},
                                                 {"127.0.0.1", "5005", "--bogus"},
                                                 {"127.0.0.1", "5005", "--token"}}) {
        std::vector<std::string> argv = {bin("hubcat")};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess cat(argv);
        EXPECT_EQ(cat.wait_exit(kWait), 2) << args.back();
    }
}

}  // namespace
}  // namespace copier::transport
