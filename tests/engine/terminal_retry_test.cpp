// Connect MT5 kept up (the headless copier): an attempt that fails or is refused waits for the
// retry period before the next one, and its reason is logged once while it stays the same,
// whether the terminal could not be reached, the mapping belongs to another account, or the
// settings refuse the magic.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/mapping_meta.h"
#include "engine_harness.h"

namespace copier::engine {
namespace {

using namespace std::chrono_literals;

class CountingSim : public mt5::SimTerminal {
  public:
    using SimTerminal::SimTerminal;
    bool initialize(const std::optional<std::string>& path) override {
        ++initializations;
        return SimTerminal::initialize(path);
    }
    std::atomic<int> initializations{0};
};

struct RetryCase {
    const char* name;
    // Before the engine starts: the terminal and the files.
    std::function<void(const AppPaths&, json::Json& sim_config)> before;
    // The settings as the engine runs.
    std::function<void(Settings&)> settings;
    std::string reason;  // the log line's start
    bool reaches_terminal;
};

class TerminalRetry : public testutil::EngineHarness,
                      public ::testing::WithParamInterface<RetryCase> {};

TEST_P(TerminalRetry, WaitsForThePeriodAndTellsTheReasonOnce) {
    const RetryCase& c = GetParam();
    json::Json config = mt5::SimTerminal::default_config();
    if (c.before) c.before(paths_, config);
    auto sim = std::make_shared<CountingSim>(config);
    mt5::set_terminal_library(sim);
    start_engine();
    if (c.settings) edit_settings(c.settings);

    constexpr auto period = 250ms;
    engine().keep_terminal_attached(period);
    ASSERT_TRUE(wait_log(c.reason)) << log_text();
    std::this_thread::sleep_for(1100ms);

    EXPECT_FALSE(engine().inspect().connected_mt5);
    EXPECT_EQ(log_count(c.reason), 1u) << log_text();
    if (c.reaches_terminal) {
        // At most one attempt per period (five in 1.1 s and the time to the first reason),
        // and it does try again.
        EXPECT_GE(sim->initializations.load(), 2);
        EXPECT_LE(sim->initializations.load(), 6);
        EXPECT_LE(log_count("| INFO | mt5_connected "), 1u) << log_text();
    } else {
        EXPECT_EQ(sim->initializations.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, TerminalRetry,
    ::testing::Values(
        RetryCase{"TerminalNotReached",
                  [](const AppPaths&, json::Json& config) { config["initialize"] = false; },
                  nullptr, "| ERROR | mt5_connect_failed: MT5 initialize failed", true},
        RetryCase{"MappingOfAnotherAccount",
                  [](const AppPaths& paths, json::Json&) {
                      files::write_file_atomic(paths.mapping_path, "{\"50001\": 100001}");
                      files::write_file_atomic(
                          mapping_meta_path(paths.mapping_path),
                          "{\"login\": 777, \"server\": \"Other-Live\", \"reset_at\": null, "
                          "\"reset_ticket\": null}");
                  },
                  nullptr, "| ERROR | mapping_account_mismatch: ", true},
        RetryCase{"MagicRefused", nullptr, [](Settings& s) { s.magic = "0"; },
                  "| ERROR | mt5_connect_refused: ", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace copier::engine
