// The start-up and shutdown both fronts share: a start-up that fails says why in the log file
// as well as to the front; the close runs once and closes the history store after the engine;
// a hang-up is a stop request like SIGINT and SIGTERM.

#include "runtime/runtime.h"

#include <csignal>
#include <map>
#include <string>

#include <gtest/gtest.h>

#ifdef COPIER_HAVE_HISTORY
#include "history/history_sink.h"
#endif
#include "runtime/stop_signals.h"
#include "support/temp_dir.h"

namespace copier::runtime {
namespace {

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        appdata_ = std::make_unique<testutil::ScopedEnv>("APPDATA", root_.path().string().c_str());
    }

    StartOptions options() {
        StartOptions start;
        start.paths = engine::resolve_app_paths();
        start.lock_data_folder = false;
        start.env = [env = env_](std::string_view name) -> std::optional<std::string> {
            const auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        return start;
    }
    std::string log_text() const {
        return testutil::read_file(engine::resolve_app_paths().log_path);
    }

    testutil::TempDir root_;
    std::unique_ptr<testutil::ScopedEnv> appdata_;
    std::map<std::string, std::string> env_;
};

// The engine's settings fail after the logger exists: the reason is in the log file and in
// the failure the front shows.
TEST_F(RuntimeTest, AStartUpFailureIsInTheLogFileAndInTheFailure) {
    env_["HUB_PORT"] = "abc";
    try {
        Runtime::start(options());
        FAIL() << "started";
    } catch (const StartFailure& failure) {
        EXPECT_EQ(failure.kind(), StartFailure::Kind::Failed);
        const std::string reason = failure.what();
        EXPECT_NE(reason.find("HUB_PORT"), std::string::npos) << reason;
        const std::string log = log_text();
        EXPECT_NE(log.find("| ERROR | startup_failed: " + reason), std::string::npos) << log;
    }
}

TEST_F(RuntimeTest, TheCloseRunsOnceAndClosesTheHistoryStoreAfterTheEngine) {
    std::unique_ptr<Runtime> run = Runtime::start(options());
#ifdef COPIER_HAVE_HISTORY
    ASSERT_TRUE(run->history());
    EXPECT_NE(run->history()->store(), nullptr);  // open before the engine starts
#endif
    run->engine().start();

    const auto outcome = run->close(std::chrono::milliseconds(1000));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->terminal_call_left_running);
    EXPECT_TRUE(run->engine().closed());
#ifdef COPIER_HAVE_HISTORY
    EXPECT_EQ(run->history()->store(), nullptr);
#endif
    EXPECT_FALSE(run->close().has_value());
    EXPECT_FALSE(terminal_call_left_running());
    EXPECT_EQ(finish(3), 3);
    EXPECT_NE(log_text().find("| INFO | settings_saved"), std::string::npos) << log_text();
}

#ifndef _WIN32
TEST(StopSignals, AHangUpIsAStopRequest) {
    install_stop_signals();
    EXPECT_FALSE(wait_for_stop(0));
    ASSERT_EQ(std::raise(SIGHUP), 0);  // without the handler this would end the test program
    EXPECT_TRUE(wait_for_stop(1000));
    EXPECT_TRUE(wait_for_stop(0));  // and stays one
}
#endif

}  // namespace
}  // namespace copier::runtime
