/*
 * Provides a googletest fixture that runs a real CopyEngine against simulated surroundings, and a
 * gate that parks a thread at a known point. Tests change the fixture's option members first, then
 * call start_engine, which hands them over, and after that attach_terminal and start_session as
 * needed. The engine works on its own while the test watches: finished records arrive through a
 * callback into a list guarded by a mutex, and state and log are polled until a deadline. TearDown
 * closes and destroys the engine before the fixture's members go.
 */
#pragma once
// The copy engine for tests, without any window: a data root of its own (APPDATA points at a
// fresh temporary folder), the simulated terminal installed as the terminal library, and a
// scripted hub on loopback.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/json.h"
#include "engine/app_paths.h"
#include "engine/copy_engine.h"
#include "mt5/sim_terminal.h"
#include "mt5/terminal_backend.h"
#include "support/loopback_peer.h"
#include "support/temp_dir.h"

namespace copier::testutil {

class EngineHarness : public ::testing::Test {
  protected:
    using Json = json::Json;

    void SetUp() override {
        // APPDATA has to be set before resolve_app_paths runs, or the paths would not lie under
        // the temporary folder.
        appdata_env_ = std::make_unique<ScopedEnv>("APPDATA", root_.path().string().c_str());
        log_level_env_ = std::make_unique<ScopedEnv>("SLAVE_LOG_LEVEL", "DEBUG");
        paths_ = engine::resolve_app_paths();
        sim_ = std::make_shared<mt5::SimTerminal>();
        mt5::set_terminal_library(sim_);
    }

    void TearDown() override {
        // The pointer is null when a test never started an engine.
        if (engine_) engine_->close(std::chrono::milliseconds(2000));
        // The engine must be destroyed here, not left to the fixture's destructor. signals_mutex_
        // and signals_done_ are declared after engine_ and so would be destroyed before it, while
        // its callback still uses them.
        engine_.reset();
        mt5::reset_terminal_backend();
    }

    // Options are read from the members at this call, so a later change to them does not reach the
    // running engine. The new engine is built before the assignment destroys an earlier one, so a
    // test that restarts should close and reset the old one first.
    engine::CopyEngine& start_engine() {
        engine::EngineOptions options;
        options.paths = paths_;
        // The lambda owns a copy of env_. A name that is not in the map gives nullopt instead of
        // falling back to the process environment.
        options.env = [env = env_](std::string_view name) -> std::optional<std::string> {
            const auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        options.loss_guard_every = loss_guard_every_;
        options.wall_clock = wall_clock_;
        options.max_queued_opens = max_queued_opens_;
        options.on_signal_done = [this](const engine::SignalRecord& record) {
            // The test thread reads the same list while the engine may be adding to it, hence the
            // lock on both sides.
            std::lock_guard lock(signals_mutex_);
            signals_done_.push_back(record);
        };
        engine_ = std::make_unique<engine::CopyEngine>(std::move(options));
        engine_->start();
        return *engine_;
    }

    engine::CopyEngine& engine() { return *engine_; }

    // rules.json beside the settings; "" removes it.
    void write_rules_file(const std::string& text) const {
        const std::filesystem::path path = engine::rules_path_beside(paths_.settings_path);
        if (text.empty()) {
            std::filesystem::remove(path);
        } else {
            files::write_file_atomic(path, text);
        }
    }

    // The settings as loaded, changed by `edit`, handed to the engine as the window would.
    void edit_settings(const std::function<void(engine::Settings&)>& edit) {
        // Works on a copy and hands the whole of it back, so the fields that `edit` leaves alone
        // go in with the values they had at this moment.
        engine::Settings s = engine_->inspect().settings;
        edit(s);
        engine_->update_settings(s);
    }

    // The records the engine finished so far, in the order it finished them.
    std::vector<engine::SignalRecord> signals_done() const {
        // Returns a copy, so the caller can walk the records without holding the lock that the
        // engine's callback needs.
        std::lock_guard lock(signals_mutex_);
        return signals_done_;
    }

    // The final record of the nth trade event of kind `event` for master ticket `ticket`.
    engine::SignalRecord wait_done(const std::string& ticket, const std::string& event = "OPEN",
                                   std::size_t nth = 1) const {
        engine::SignalRecord found;
        // Every poll counts again from the first record. nth starts at 1: with OPEN, CLOSE, OPEN
        // finished for one ticket, nth = 2 for OPEN gives the third record, and nth = 0 would
        // never match.
        const bool done = wait_until([&] {
            std::size_t seen = 0;
            for (const engine::SignalRecord& r : signals_done()) {
                if (r.ticket_key == ticket && r.event == event && ++seen == nth) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        // A timeout marks the test as failed but does not stop it; the caller then gets a
        // default-constructed record.
        EXPECT_TRUE(done) << event << " " << ticket << " never finished\n" << log_text();
        return found;
    }

    std::string log_text() const { return read_file(paths_.log_path); }
    bool log_has(const std::string& needle) const {
        return log_text().find(needle) != std::string::npos;
    }
    std::size_t log_count(const std::string& needle) const {
        const std::string text = log_text();
        std::size_t n = 0;
        // The search resumes one character after each match, so overlapping matches count too:
        // "aa" is found twice in "aaa".
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }
    // The condition is checked before the deadline, so it runs at least once even with a timeout
    // of 0. The steady clock keeps the wait independent of changes to the system time.
    static bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool wait_log(const std::string& needle, int timeout_ms = 5000, std::size_t times = 1) const {
        // Waits for at least `times` matches, so further lines do not make it fail.
        return wait_until([&] { return log_count(needle) >= times; }, timeout_ms);
    }

    // Connect MT5 and wait until it is attached.
    void attach_terminal() {
        engine_->connect_mt5();
        // A failed ASSERT returns from this helper only, and the calling test goes on. The same
        // holds for start_session.
        ASSERT_TRUE(wait_until([&] { return engine_->inspect().connected_mt5; }));
    }

    // Connect HUB to the loopback hub, read the HELLO and accept it (stamped `ack_ts`, when
    // given: the hub's clock).
    void start_session(std::optional<std::string> ack_ts = std::nullopt) {
        // The address must be in the settings before connect_hub. The port is whichever one the
        // loopback listener holds.
        edit_settings([&](engine::Settings& s) {
            s.hub_host = "127.0.0.1";
            s.hub_port = std::to_string(hub_.port());
            s.hub_account_key = "test-key";
        });
        engine_->connect_hub();
        conn_ = hub_.accept(5.0);
        ASSERT_TRUE(conn_);
        ASSERT_TRUE(conn_->recv_frame(5.0));  // HELLO
        Json ack = accepted_ack();
        if (ack_ts) ack["ts"] = *ack_ts;
        conn_->send_frame(ack);
        // Sending the answer is not enough: frames sent by the test should meet an engine that has
        // already handled it.
        ASSERT_TRUE(wait_until([&] { return engine_->inspect().flags.hello_acked; }));
    }

    static Json accepted_ack() {
        return Json{{"version", 2},
                    {"event", "HELLO_ACK"},
                    {"auth_ok", true},
                    {"payload", {{"session_token", "tok-1"}, {"caps", {{"allow_run", true}}}}}};
    }
    // Carries neither a ts nor a stop loss, so a test of signal age or of require_sl has to add
    // its own fields.
    static Json open_frame(const std::string& ticket, double volume = 0.1) {
        return Json{
            {"event", "OPEN"},
            {"payload",
             {{"ticket", ticket}, {"symbol", "EURUSD"}, {"side", "BUY"}, {"volume", volume}}}};
    }
    static Json close_frame(const std::string& ticket) {
        return Json{{"event", "CLOSE"}, {"payload", {{"ticket", ticket}}}};
    }

    TempDir root_;
    std::unique_ptr<ScopedEnv> appdata_env_;
    std::unique_ptr<ScopedEnv> log_level_env_;
    // The variables the engine sees through its env option, apart from the process environment
    // that SetUp changes.
    std::map<std::string, std::string> env_{{"SLAVE_LOG_LEVEL", "DEBUG"}};
    // This and max_queued_opens_ default to the engine's own constants, so a test that sets
    // nothing runs with the real values.
    std::chrono::milliseconds loss_guard_every_ = engine::LOSS_GUARD_READ_EVERY;
    // The engine's wall clock; a test that judges ages freezes it.
    engine::WallNow wall_clock_ = engine::system_wall_now;
    std::size_t max_queued_opens_ = engine::MAX_QUEUED_OPENS;
    engine::AppPaths paths_;
    std::shared_ptr<mt5::SimTerminal> sim_;
    std::unique_ptr<engine::CopyEngine> engine_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex signals_mutex_;
    std::vector<engine::SignalRecord> signals_done_;
    LoopbackPeer hub_;
    // Null until start_session has accepted the engine's connection.
    std::unique_ptr<PeerConnection> conn_;
};

// Holds a thread (the engine's, the terminal worker's) until released.
class Gate {
  public:
    // Announces its arrival, then sleeps. Both flags stay set once raised, so a gate serves once:
    // after release() a later hold() passes straight through, and wait_entered() succeeds even if
    // the thread arrived first.
    void hold() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool wait_entered(int timeout_ms = 5000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return entered_; });
    }
    // Has to be called before the gate is destroyed if a thread is inside hold(), which has no
    // timeout of its own.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

}  // namespace copier::testutil
