// The headless copier as a program: against the demo hub's sample session on the simulated
// terminal it copies every trade, ends with the mapping the window's run ends with, and stops
// in order on SIGTERM (on Windows, the stop event that Ctrl+C and closing the console also set).
// Both programs that run it: mt5_slave_headless, and, where the Qt application is built,
// mt5_slave --headless (on Windows a window program, whose standard output still reaches us).
// Given a settings file holding a value it refuses, it does not start. SIGHUP stops it in order
// as well, and a Connect MT5 that the mapping's account refuses waits for the retry period like
// a failed one.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace copier::engine {
namespace {

namespace fs = std::filesystem;
using testutil::ChildProcess;

constexpr double kWait = 10.0;
constexpr auto npos = std::string::npos;

std::string program(const char* name) {
#ifdef _WIN32
    return std::string(COPIER_BIN_DIR) + "/" + name + ".exe";
#else
    return std::string(COPIER_BIN_DIR) + "/" + name;
#endif
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

struct HeadlessProgram {
    const char* name;
    std::vector<std::string> args;
};

class HeadlessSession : public ::testing::TestWithParam<HeadlessProgram> {};

TEST_P(HeadlessSession, CopiesTheSampleSessionAndStopsInOrder) {
    testutil::TempDir root;
    // The sample session, paced at 300 ms.
    ChildProcess hub({program("demo_hub"), "--port", "0", "--key", "demo", "--ping-ms", "0",
                      "--script",
                      std::string(COPIER_SOURCE_DIR) + "/tests/golden/sample/hub.jsonl"});
    const auto first = hub.read_line(kWait);
    std::smatch m;
    static const std::regex listening(R"(listening 127\.0\.0\.1:(\d+))");
    ASSERT_TRUE(first && std::regex_match(*first, m, listening)) << first.value_or("(nothing)");
    const std::string port = m[1];

    // The settings file points at the hub; the key comes from the environment, as a service's
    // would.
    const fs::path data = root.path() / "Halvorex" / "Slave" / "data";
    fs::create_directories(data);
    std::ofstream(data / "settings.json")
        << "{\"hub_host\": \"127.0.0.1\", \"hub_port\": " << port << "}";
    testutil::ScopedEnv appdata("APPDATA", root.path().string().c_str());
    testutil::ScopedEnv backend("MT5_BACKEND", "sim");
    testutil::ScopedEnv key("HUB_ACCOUNT_KEY", "demo");
    std::vector<std::string> argv{program(GetParam().name)};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ChildProcess copier(argv);

    // Log lines come on standard output as well: the session's two closes end it.
    int closes = 0;
    const auto last = copier.read_until(
        [&closes](const std::string& line) {
            return line.find("| INFO | close ok: ") != std::string::npos && ++closes == 2;
        },
        60.0);
    ASSERT_TRUE(last) << "the sample session was not copied";
    copier.signal(SIGTERM);
    EXPECT_EQ(copier.wait_exit(kWait), 0);

    std::ifstream in(data / "mapping.json", std::ios::binary);
    std::string mapping((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(mapping,
              testutil::with_file_line_breaks("{\n  \"50001\": 100001,\n  \"50002\": 100003\n}"));
    std::ifstream log_in(root.path() / "Halvorex" / "Slave" / "logs" / "slave.log",
                         std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(log_in)),
                          std::istreambuf_iterator<char>());
    EXPECT_EQ(count(log, "| INFO | open ok: "), 2u);
    EXPECT_EQ(count(log, "| INFO | settings_saved"), 1u);
    hub.signal(SIGTERM);
}

// Nobody can change a running headless copier's settings, so with a hand-edited settings.json
// holding a value out of range (a magic below 1 above all: manual trades carry magic 0) it does
// not start at all, and names the field.
TEST_P(HeadlessSession, AValueOutOfRangeStopsItFromStartingNamingTheField) {
    const struct {
        const char* file;
        std::string reason;
    } cases[] = {
        {R"({"magic": 0})",
         "magic: The magic number must be 1 or more: manual trades carry magic 0, so with it the "
         "copier would take the trader's own positions for its copies."},
        {R"({"multiplier": 500})", "multiplier: Must be above 0 and at most 100."},
        {R"({"hub_port": 70000})", "hub_port: Type a whole number from 1 to 65535."},
        {R"({"expected_login": "12a"})",
         "expected_login: Type the account number (digits only) or leave it empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testutil::TempDir root;
        const fs::path data = root.path() / "Halvorex" / "Slave" / "data";
        fs::create_directories(data);
        std::ofstream(data / "settings.json") << c.file;
        testutil::ScopedEnv appdata("APPDATA", root.path().string().c_str());
        testutil::ScopedEnv backend("MT5_BACKEND", "sim");
        std::vector<std::string> argv{program(GetParam().name)};
        argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
        ChildProcess copier(argv);

        std::vector<std::string> errors;
        while (const auto line = copier.read_err_line(kWait)) {
            errors.push_back(*line);
            if (*line == "cannot start: " + c.reason) break;
        }
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), "cannot start: " + c.reason);
        EXPECT_EQ(copier.wait_exit(kWait), 1);
        std::ifstream log_in(root.path() / "Halvorex" / "Slave" / "logs" / "slave.log",
                             std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(log_in)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(count(log, "| ERROR | headless_start_refused: " + c.reason), 1u);
        EXPECT_EQ(count(log, "mt5_connected"), 0u);
    }
}

#ifndef _WIN32
// Closing the terminal window that started the copier (SIGHUP) runs the close sequence, as
// SIGINT and SIGTERM do: the settings are saved and the program ends with 0.
TEST_P(HeadlessSession, HangUpRunsTheCloseSequence) {
    testutil::TempDir root;
    ChildProcess hub({program("demo_hub"), "--port", "0", "--key", "demo", "--ping-ms", "0"});
    const auto first = hub.read_line(kWait);
    std::smatch m;
    static const std::regex listening(R"(listening 127\.0\.0\.1:(\d+))");
    ASSERT_TRUE(first && std::regex_match(*first, m, listening)) << first.value_or("(nothing)");
    const fs::path data = root.path() / "Halvorex" / "Slave" / "data";
    fs::create_directories(data);
    std::ofstream(data / "settings.json")
        << "{\"hub_host\": \"127.0.0.1\", \"hub_port\": " << m[1] << "}";
    testutil::ScopedEnv appdata("APPDATA", root.path().string().c_str());
    testutil::ScopedEnv backend("MT5_BACKEND", "sim");
    testutil::ScopedEnv key("HUB_ACCOUNT_KEY", "demo");
    std::vector<std::string> argv{program(GetParam().name)};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ChildProcess copier(argv);

    ASSERT_TRUE(copier.read_until(
        [](const std::string& line) { return line.find("| INFO | hello_ack ") != npos; }, 30.0))
        << "the hub session never started";
    copier.signal(SIGHUP);
    EXPECT_EQ(copier.wait_exit(kWait), 0);

    const std::string log =
        testutil::read_file(root.path() / "Halvorex" / "Slave" / "logs" / "slave.log");
    const auto stop = log.find("| INFO | headless_stop_requested");
    ASSERT_NE(stop, npos) << log;
    EXPECT_NE(log.find("| INFO | settings_saved", stop), npos) << log;
    hub.signal(SIGTERM);
}
#endif

// A mapping of another account refuses every Connect MT5. The headless copier tries again after
// its 10 s like after any failure, and says why once: not one attempt after another, each
// logging the refusal again.
TEST_P(HeadlessSession, AMappingOfAnotherAccountIsRetriedAfterTheRetryPeriodAndToldOnce) {
    testutil::TempDir root;
    const fs::path data = root.path() / "Halvorex" / "Slave" / "data";
    fs::create_directories(data);
    std::ofstream(data / "mapping.json") << "{\"50001\": 100001}";
    std::ofstream(data / "mapping.meta.json")
        << "{\"login\": 777, \"server\": \"Other-Live\", \"reset_at\": null, "
           "\"reset_ticket\": null}";
    testutil::ScopedEnv appdata("APPDATA", root.path().string().c_str());
    testutil::ScopedEnv backend("MT5_BACKEND", "sim");
    std::vector<std::string> argv{program(GetParam().name)};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ChildProcess copier(argv);

    ASSERT_TRUE(copier.read_until(
        [](const std::string& line) { return line.find("mapping_account_mismatch: ") != npos; },
        kWait));
    // Well inside the retry period: a copier that tries again at once has done so thousands of
    // times by now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    copier.signal(SIGTERM);
    EXPECT_EQ(copier.wait_exit(kWait), 0);

    const std::string log =
        testutil::read_file(root.path() / "Halvorex" / "Slave" / "logs" / "slave.log");
    EXPECT_EQ(count(log, "| ERROR | mapping_account_mismatch: "), 1u) << log;
    EXPECT_EQ(count(log, "| INFO | mt5_connected "), 1u) << log;
    EXPECT_EQ(count(log, "| INFO | MT5 initialize OK"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Programs, HeadlessSession,
                         ::testing::Values(
#ifdef COPIER_HAVE_APP
                             HeadlessProgram{"mt5_slave", {"--headless"}},
#endif
                             HeadlessProgram{"mt5_slave_headless", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace copier::engine
