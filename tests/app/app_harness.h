#pragma once
// The assembled application for tests: a MainWindow on a data root of its own (APPDATA points
// at a fresh temporary folder), the simulated terminal installed as the terminal library, and
// dialogs that are recorded instead of shown. A test may build the application several times on
// the same data root, as a restart does.
//
// The window is a view of the copy engine, which runs on its own thread: frames and statuses are
// injected into the engine's ordered inbox as the hub client would put them, state is read from
// the engine on its thread, and what the window shows (chips, live list, dialogs) arrives in
// batches that the UI loop takes, so those checks run the loop until they hold.

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "app/live_list_model.h"
#include "app/log_console.h"
#include "app/main_window.h"
#include "core/logger.h"
#include "engine/app_paths.h"
#include "mt5/sim_terminal.h"
#include "mt5/terminal_backend.h"
#include "qt_test_env.h"
#include "recording_dialogs.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace copier::testutil {

class AppHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        qt_app();
        appdata_env_ = std::make_unique<ScopedEnv>("APPDATA", root_.path());
        // The logger takes its level from here; the settings load then keeps it.
        log_level_env_ = std::make_unique<ScopedEnv>("SLAVE_LOG_LEVEL", "DEBUG");
        env_["SLAVE_LOG_LEVEL"] = "DEBUG";
        env_["COMPUTERNAME"] = "TESTPC";
        paths_ = engine::resolve_app_paths();
        install_sim(std::make_shared<mt5::SimTerminal>());
    }

    void TearDown() override {
        destroy_app();
        mt5::reset_terminal_backend();
    }

    void install_sim(std::shared_ptr<mt5::SimTerminal> sim) {
        sim_ = std::move(sim);
        mt5::set_terminal_library(sim_);
    }

    // Builds the application as the program does, with the environment of `env_`.
    app::MainWindow& start_app() {
        dialogs_ = std::make_shared<RecordingDialogs>();
        app::MainWindowOptions options;
        options.dialogs = dialogs_;
        options.env = [env = env_](std::string_view name) -> std::optional<std::string> {
            const auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        options.check_updates = false;
        options.choose_terminal_file = choose_terminal_file_;
        app_ = new app::MainWindow(paths_, options);
        return *app_;
    }

    // Deletes the window at once; its worker waits for a running job first.
    void destroy_app() {
        if (app_) delete app_.data();
    }

    app::MainWindow& app() { return *app_; }
    const app::MainWindowUi& ui() { return app_->ui(); }
    // The live list's rows, oldest first.
    int live_count() { return app_->live_model()->rowCount(); }
    std::string live_row(int row) { return app_->live_model()->row_text(row).toStdString(); }

    // The log file as written so far.
    std::string log_text() const { return read_file(paths_.log_path); }

    static std::string read_file(const std::filesystem::path& path) {
        return testutil::read_file(path);
    }

    static void write_file(const std::filesystem::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // mapping.json is saved by the mapping writer's thread shortly after the pairs are stored:
    // waits for `expected`, then compares.
    // `expected` written with "\n"; the file carries the platform's line breaks.
    void expect_mapping_file(const std::string& expected_lf) {
        const std::string expected = with_file_line_breaks(expected_lf);
        run_loop_until([&] { return read_file(paths_.mapping_path) == expected; });
        EXPECT_EQ(read_file(paths_.mapping_path), expected);
    }

    bool log_has(const std::string& needle) const {
        return log_text().find(needle) != std::string::npos;
    }

    std::size_t log_count(const std::string& needle) const {
        const std::string text = log_text();
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    // Runs the UI loop until the log file holds `needle`.
    bool wait_log(const std::string& needle, int timeout_ms = 5000) {
        return run_loop_until([&] { return log_has(needle); }, timeout_ms);
    }

    // The log console's text: every line that went through the UI queue (the console keeps
    // the newest 2,000 lines).
    std::string console_text() { return app_->console()->text()->toPlainText().toStdString(); }

    // Presses Connect MT5 and waits for its completion step.
    void connect_mt5() {
        ui().connect_mt5->click();
        ASSERT_TRUE(run_loop_until([&] { return app_->connected_mt5(); }));
    }

    // Feeds an accepted HELLO_ACK into the engine, as the hub client would.
    void accept_session_without_hub() {
        inject(json::Json{{"event", "HELLO_ACK"}, {"auth_ok", true}});
        ASSERT_TRUE(run_loop_until([&] { return app_->flags().hello_acked; }));
    }

    void inject(json::Json frame) { app_->engine().inject_frame(std::move(frame)); }

    // Waits until the terminal worker has nothing queued and `done` holds.
    bool settle(const std::function<bool()>& done, int timeout_ms = 5000) {
        return run_loop_until([&] { return app_->engine().worker().queued() == 0 && done(); },
                              timeout_ms);
    }

    // Whether the engine holds a hub client, read on the engine thread.
    bool has_hub_client() {
        bool present = false;
        app_->engine().run_on_engine([&] { present = app_->engine().client() != nullptr; });
        return present;
    }

    // Holds the engine thread inside a command until released (or destroyed), so that what
    // arrives meanwhile waits in the inbox and the next run takes it together. While it holds,
    // nothing may read the engine's state (flags(), mapping(), inspect()).
    class EngineHold {
      public:
        explicit EngineHold(engine::CopyEngine& engine) {
            auto entered = std::make_shared<std::promise<void>>();
            std::future<void> in = entered->get_future();
            holder_ = std::thread([&engine, entered, released = released_.get_future().share()] {
                try {
                    engine.run_on_engine(
                        [&] {
                            entered->set_value();
                            released.wait();
                        },
                        std::chrono::seconds(60));
                } catch (...) {
                }
            });
            held_ = in.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        }
        ~EngineHold() { release(); }
        EngineHold(const EngineHold&) = delete;
        EngineHold& operator=(const EngineHold&) = delete;

        bool held() const { return held_; }
        // Lets the engine go on; from any thread, once.
        void release() {
            std::call_once(once_, [this] { released_.set_value(); });
            if (holder_.joinable() && holder_.get_id() != std::this_thread::get_id())
                holder_.join();
        }

      private:
        std::promise<void> released_;
        std::once_flag once_;
        std::thread holder_;
        bool held_ = false;
    };

    // Waits (without running the UI loop) until the engine's inbox holds `n` items.
    bool wait_inbox(std::size_t n, double timeout_s = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
        while (app_->engine().inbox_size() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    TempDir root_;
    std::unique_ptr<ScopedEnv> appdata_env_;
    std::unique_ptr<ScopedEnv> log_level_env_;
    std::map<std::string, std::string> env_;
    engine::AppPaths paths_;
    std::shared_ptr<mt5::SimTerminal> sim_;
    std::shared_ptr<RecordingDialogs> dialogs_;
    std::function<QString()> choose_terminal_file_;  // null: the open-file dialog
    QPointer<app::MainWindow> app_;
};

}  // namespace copier::testutil
