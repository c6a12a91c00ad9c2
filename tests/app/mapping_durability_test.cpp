// mapping.json across a kill -9: the application runs as a child process against the demo hub,
// which replays a burst of OPENs; the child is killed at several moments of the burst. Each time
// the file must be whole and in its normal form, and hold every pair whose "open ok" line was
// logged well before the kill. Each save waits for two flushes to the disk (the file, then the
// folder), which take a few milliseconds on a quiet disk and up to ~100 ms on a busy shared one,
// where the writer's next save (holding what came in meanwhile) can end ~250 ms after a pair was
// logged. The test holds the pairs logged LOGGED_BEFORE_KILL before the kill, a bound no load of
// the machine running the tests should reach, and prints the oldest pair it found missing, the
// figure to compare with the 50 ms aim. The burst comes a second after a
// first OPEN, into a running application: the first save into a data folder made moments before
// also commits the folder's creation, which is not what this test measures.
//
// Orders the terminal took after the last save are not lost: the simulated terminal keeps its
// positions in a state file, as a real one keeps them while the application restarts, and the
// restarted application pairs them again at Connect MT5 from their comments. The master then
// closes everything it opened: every copy must close, and a CLOSE whose OPEN never reached the
// terminal must act on nothing.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app_paths.h"
#include "engine/ticket_mapping.h"
#include "core/json.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace copier::app {
using namespace copier::engine;
namespace {

using json::Json;
using SystemClock = std::chrono::system_clock;

constexpr const char* ACCOUNT_KEY = "durability-key";
constexpr int OPENS = 3000;
constexpr std::chrono::milliseconds LOGGED_BEFORE_KILL{500};

// A demo hub script of one frame per master ticket 1..OPENS, all at once (OPENs: the second
// comes a second after the first).
std::filesystem::path write_script(const std::filesystem::path& path, const char* event) {
    const bool open = std::string_view(event) == "OPEN";
    std::ofstream out(path);
    for (int t = 1; t <= OPENS; ++t) {
        Json payload{{"ticket", t}};
        if (open) payload.update({{"symbol", "EURUSD"}, {"side", "BUY"}, {"volume", 0.01}});
        const Json frame{{"version", 2},
                         {"event", event},
                         {"ts", "2024-01-31T09:05:00Z"},
                         {"source", "MASTER"},
                         {"payload", std::move(payload)}};
        out << Json{{"delay_ms", open && t == 2 ? 1000 : 0}, {"frame", frame}}.dump() << '\n';
    }
    return path;
}

// The demo hub replaying `script`, listening on a port of its own.
struct DemoHub {
    explicit DemoHub(const std::filesystem::path& script)
        : process({std::string(COPIER_BIN_DIR) + "/demo_hub", "--port", "0", "--key", ACCOUNT_KEY,
                   "--ping-ms", "0", "--script", script.string()}) {
        const std::optional<std::string> listening = process.read_line(10.0);
        if (listening && listening->rfind("listening 127.0.0.1:", 0) == 0) {
            port = listening->substr(listening->rfind(':') + 1);
        }
    }
    testutil::ChildProcess process;
    std::string port;  // empty: the hub did not start
};

// The tickets of the positions the simulated terminal's state file holds.
std::set<std::uint64_t> terminal_positions(const std::filesystem::path& state) {
    std::set<std::uint64_t> tickets;
    const Json held = json::parse(testutil::read_file(state));
    for (const Json& p : held.at("positions")) {
        tickets.insert(p.at("ticket").get<std::uint64_t>());
    }
    return tickets;
}

// An "open ok" line of the log: when it was written and the local ticket it reports.
struct OpenOk {
    SystemClock::time_point at;
    std::uint64_t ticket = 0;
};

// "2024-01-31 09:05:00,123 | INFO | open ok: {'ticket': 907}" (local time).
std::optional<OpenOk> parse_open_ok(const std::string& line) {
    const auto tag = line.find(" | INFO | open ok: ");
    const auto ticket = line.find("'ticket': ");
    if (tag == std::string::npos || ticket == std::string::npos) return std::nullopt;
    std::tm tm{};
    int millis = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d,%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    OpenOk ok;
    ok.at = SystemClock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
    ok.ticket = std::stoull(line.substr(ticket + 10));
    return ok;
}

class MappingDurability : public ::testing::TestWithParam<int> {};

TEST_P(MappingDurability, KillDuringABurstLeavesAWholeFileAndARestartPairsEveryPosition) {
    const int kill_after_ms = GetParam();  // after the burst's first "open ok"
    testutil::TempDir root;
    testutil::ScopedEnv appdata("APPDATA", root.path());
    testutil::ScopedEnv level("SLAVE_LOG_LEVEL", "INFO");
    const std::filesystem::path state = root.path() / "terminal-state.json";
    testutil::ScopedEnv terminal_state("MT5_SIM_STATE", state.string().c_str());
    const std::filesystem::path mapping_path = resolve_app_paths().mapping_path;

    DemoHub hub(write_script(root.path() / "opens.jsonl", "OPEN"));
    ASSERT_FALSE(hub.port.empty());
    auto app = std::make_unique<testutil::ChildProcess>(std::vector<std::string>{
        std::string(COPIER_BIN_DIR) + "/headless_app", "127.0.0.1", hub.port, ACCOUNT_KEY});
    ASSERT_TRUE(app->read_until([](const std::string& l) { return l == "attached"; }, 30.0));

    // The log's standard-error outlet is read as it comes (and the hub's output drained, so
    // that neither child ever blocks on a full pipe) until the kill moment.
    std::vector<OpenOk> opened;
    auto take = [&](const std::string& line) {
        if (auto ok = parse_open_ok(line)) opened.push_back(*ok);
    };
    std::optional<std::chrono::steady_clock::time_point> first_ok;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        while (hub.process.read_line(0.0)) {
        }
        if (auto line = app->read_err_line(0.002)) take(*line);
        const auto now = std::chrono::steady_clock::now();
        if (!first_ok && opened.size() >= 2) first_ok = now;  // the burst has begun
        if (first_ok && now - *first_ok >= std::chrono::milliseconds(kill_after_ms)) break;
        ASSERT_LT(now, give_up) << "no OPEN was copied";
    }
    const SystemClock::time_point killed_at = SystemClock::now();
    app->signal(SIGKILL);
    ASSERT_EQ(app->wait_exit(10.0), 128 + SIGKILL);
    while (auto line = app->read_err_line(1.0)) take(*line);

    const std::string text = testutil::read_file(mapping_path);
    const Json top = json::parse(text);  // throws for a cut file
    ASSERT_TRUE(top.is_object());
    const TicketMapping saved = load_mapping_only(mapping_path, nullptr);
    EXPECT_EQ(text, mapping_file_text(saved)) << "not in the file's normal form";

    // Completions run in the order of the OPENs, so the n-th "open ok" is master ticket n's.
    std::chrono::milliseconds oldest_missing{-1};
    for (std::size_t n = 0; n < opened.size(); ++n) {
        if (saved.find(std::to_string(n + 1)) != opened[n].ticket)
            oldest_missing = std::max(
                oldest_missing,
                std::chrono::duration_cast<std::chrono::milliseconds>(killed_at - opened[n].at));
    }
    std::size_t due = 0;
    for (std::size_t n = 0; n < opened.size(); ++n) {
        if (killed_at - opened[n].at <= LOGGED_BEFORE_KILL) continue;
        ++due;
        EXPECT_EQ(saved.find(std::to_string(n + 1)), opened[n].ticket)
            << "master ticket " << n + 1 << " logged "
            << std::chrono::duration_cast<std::chrono::milliseconds>(killed_at - opened[n].at)
                   .count()
            << " ms before the kill";
    }
    EXPECT_GT(due, 0u);
    const std::set<std::uint64_t> held = terminal_positions(state);
    std::printf(
        "killed %d ms into the burst: %zu opened, %zu due, %zu in the file, %zu held by the "
        "terminal, oldest missing pair logged %lld ms before the kill\n",
        kill_after_ms, opened.size(), due, saved.size(), held.size(),
        static_cast<long long>(oldest_missing.count()));
    ASSERT_GE(held.size(), saved.size());

    // The restart: Connect MT5 pairs every position again, before the hub is connected; then
    // the master closes every ticket it opened.
    app.reset();
    DemoHub closing_hub(write_script(root.path() / "closes.jsonl", "CLOSE"));
    ASSERT_FALSE(closing_hub.port.empty());
    testutil::ChildProcess restarted({std::string(COPIER_BIN_DIR) + "/headless_app", "127.0.0.1",
                                      closing_hub.port, ACCOUNT_KEY});
    // A CLOSE whose OPEN never reached the terminal finds no copy, and says so.
    std::size_t recovered = 0, unmapped = 0, closes = 0, closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (closes < static_cast<std::size_t>(OPENS) &&
           std::chrono::steady_clock::now() < deadline) {
        while (closing_hub.process.read_line(0.0)) {
        }
        while (restarted.read_line(0.0)) {
        }
        const auto line = restarted.read_err_line(0.01);
        if (!line) continue;
        if (line->find(" | WARNING | mapping_recovered ") != std::string::npos) ++recovered;
        if (line->find("unmapped_positions") != std::string::npos) ++unmapped;
        if (line->find(" | INFO | close ok: ") != std::string::npos) {
            ++closes;
            ++closed;
        }
        if (line->find(" | ERROR | close failed: master ticket ") != std::string::npos &&
            line->find(" has no copy here") != std::string::npos) {
            ++closes;
        }
    }
    EXPECT_EQ(closes, static_cast<std::size_t>(OPENS));
    EXPECT_EQ(closed, held.size());
    EXPECT_EQ(unmapped, 0u);
    EXPECT_EQ(recovered, held.size() - saved.size());
    EXPECT_TRUE(terminal_positions(state).empty()) << "copies left open after the master closed";
    const TicketMapping after = load_mapping_only(mapping_path, nullptr);
    std::set<std::uint64_t> paired;
    for (const auto& entry : after.entries()) paired.insert(entry.second);
    for (const std::uint64_t ticket : held) EXPECT_EQ(paired.count(ticket), 1u) << ticket;
}

INSTANTIATE_TEST_SUITE_P(KillMoments, MappingDurability, ::testing::Values(100, 300, 500, 700));

}  // namespace
}  // namespace copier::app
