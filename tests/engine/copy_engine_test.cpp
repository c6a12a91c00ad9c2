// The copy engine on its own thread: frames judged by the session they arrived in, Stop HUB that
// stops, nothing on the engine thread that waits for the terminal, a close that never hangs and
// never trades after it was asked for, one frame's failure costing only that frame, and a
// close that neither loads the terminal's package nor hides a failed settings save. Two guards
// of whose positions it touches: a magic below 1 (the manual trades' 0) is refused, and a
// mapping.meta.json that cannot be read beside pairs blocks copying until a reset.

#include "engine/copy_engine.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "engine/mapping_meta.h"
#include "engine_harness.h"

namespace copier::engine {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testutil::Gate;

class CopyEngineTest : public testutil::EngineHarness {
  protected:
    // Holds the engine thread inside a command until the gate is released, so that whatever
    // arrives meanwhile waits in the inbox, as behind a long run.
    std::thread hold_engine(Gate& gate) {
        std::thread holder([this, &gate] {
            try {
                engine().run_on_engine([&gate] { gate.hold(); }, 30s);
            } catch (...) {
            }
        });
        EXPECT_TRUE(gate.wait_entered());
        return holder;
    }

    // Makes every order_send wait on `gate` (the first one entering it).
    void slow_order_send(Gate& gate) {
        sim_->set_order_send_hook([&gate](const Json&) { gate.hold(); });
    }
};

TEST_F(CopyEngineTest, FramesOfASessionThatDroppedAreStillJudgedByThatSession) {
    start_engine();
    attach_terminal();
    start_session();

    // The engine is busy while the hub sends OPEN and CLOSE and then drops the link: the
    // disconnect status queues behind both frames.
    Gate busy;
    std::thread holder = hold_engine(busy);
    conn_->send_frame(open_frame("3000"));
    conn_->send_frame(close_frame("3000"));
    conn_->close();
    ASSERT_TRUE(wait_until([&] { return engine().inbox_size() >= 3; }));
    busy.release();
    holder.join();

    ASSERT_TRUE(wait_log("close ok"));
    EXPECT_FALSE(log_has("rx CLOSE ignored"));
    EXPECT_TRUE(sim_->positions().empty());
}

TEST_F(CopyEngineTest, StopHubDiscardsWhatTheStoppedConnectionHadQueued) {
    start_engine();
    attach_terminal();
    start_session();

    // Behind a busy engine the hub's frames wait: a repeated HELLO_ACK and two OPENs.
    Gate busy;
    std::thread holder = hold_engine(busy);
    conn_->send_frame(accepted_ack());
    conn_->send_frame(open_frame("4000"));
    conn_->send_frame(open_frame("4001"));
    ASSERT_TRUE(wait_until([&] { return engine().inbox_size() >= 3; }));
    engine().stop_hub();
    busy.release();
    holder.join();

    ASSERT_TRUE(wait_log("hub_frames_dropped count=3 reason=stop_hub"));
    const EngineSnapshot after = engine().inspect();
    EXPECT_FALSE(after.flags.hello_acked);
    EXPECT_FALSE(after.flags.server_auth_ok);
    EXPECT_FALSE(log_has("open req"));
    EXPECT_TRUE(sim_->positions().empty());
}

TEST_F(CopyEngineTest, HelloAndStatusNeverWaitForAHungTerminalCall) {
    start_engine();
    attach_terminal();
    start_session();
    Gate terminal;
    slow_order_send(terminal);
    conn_->send_frame(open_frame("5000"));
    ASSERT_TRUE(terminal.wait_entered());  // order_send hangs from here on

    // The link drops and the client dials again: HELLO goes out at once, with the account the
    // worker read at Connect MT5.
    conn_->close();
    auto again = hub_.accept(5.0);
    ASSERT_TRUE(again);
    const auto hello = again->recv_frame(3.0);
    terminal.release();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->at("payload").at("account").at("login"), sim_->account_info()->at("login"));
    // A state read and a press answer while the call hangs, too.
    ASSERT_TRUE(wait_log("open ok"));
}

TEST_F(CopyEngineTest, CloseCancelsQueuedWorkAndLeavesAHungTerminalCallBehind) {
    start_engine();
    attach_terminal();
    start_session();
    Gate terminal;
    slow_order_send(terminal);
    conn_->send_frame(open_frame("6000"));
    ASSERT_TRUE(terminal.wait_entered());
    conn_->send_frame(open_frame("6001"));  // queued behind the hung call
    ASSERT_TRUE(wait_log("open req", 5000, 2));

    const auto started = std::chrono::steady_clock::now();
    const CloseOutcome outcome = engine().close(300ms);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_LT(took, 3s);
    EXPECT_TRUE(outcome.terminal_call_left_running);
    EXPECT_EQ(outcome.jobs_dropped, 1u);
    EXPECT_TRUE(log_has("WARNING | close_dropped frames=0 jobs=1"));
    // Neither answered before the close: whether the hung call's order went out is not known.
    for (const char* ticket : {"6000", "6001"})
        EXPECT_EQ(wait_done(ticket).reason, "closed_before_answer") << ticket;
    terminal.release();
    std::this_thread::sleep_for(100ms);
    // The OPEN queued behind the hung call never reached the terminal.
    EXPECT_EQ(sim_->requests().size(), 1u);
}

TEST_F(CopyEngineTest, CompletionsAreStoredWhileNoticesWaitForAnybody) {
    start_engine();
    attach_terminal();
    start_session();
    // Two information boxes that nobody closes.
    engine().detect_symbols();
    engine().detect_symbols();
    conn_->send_frame(open_frame("7000"));
    ASSERT_TRUE(wait_until([&] { return engine().inspect().mapping.size() == 1; }));
    EXPECT_EQ(engine().view().take().notices.size(), 2u);
}

TEST_F(CopyEngineTest, AHostileFrameCostsOneLineAndTheFramesBehindItGoOn) {
    start_engine();
    attach_terminal();
    start_session();
    conn_->send_frame(open_frame("8000"));
    ASSERT_TRUE(wait_log("open ok"));
    // Few enough that the log file does not rotate under the count.
    constexpr int BAD_FRAMES = 5000;
    for (int i = 0; i < BAD_FRAMES; ++i) conn_->send_frame(Json{{"event", 5}});
    conn_->send_frame(close_frame("8000"));

    ASSERT_TRUE(wait_log("close ok", 30000));
    EXPECT_EQ(log_count("ERROR | pump_failed: frame event is not a text: 5"),
              static_cast<std::size_t>(BAD_FRAMES));
    EXPECT_FALSE(log_has("Traceback"));
    EXPECT_TRUE(sim_->positions().empty());
}

TEST_F(CopyEngineTest, CloseNeverLoadsTheTerminalPackage) {
    mt5::reset_terminal_backend();
    testutil::ScopedEnv backend("MT5_BACKEND", "python");
    testutil::ScopedEnv python("MT5_PYTHON", (root_.path() / "no-python").string().c_str());
    start_engine();
    engine().close();
    EXPECT_FALSE(log_has("python")) << log_text();
    EXPECT_FALSE(log_has("MetaTrader5"));
}

TEST_F(CopyEngineTest, AFailedSettingsSaveAtCloseIsAnError) {
    start_engine();
    std::filesystem::remove(paths_.settings_path);
    std::filesystem::create_directories(paths_.settings_path / "in-the-way");
    engine().close();
    EXPECT_TRUE(log_has("ERROR | settings_save_failed: ")) << log_text();
}

TEST_F(CopyEngineTest, BatchesCarryTheStateAndTheLiveLinesWithOneWakePerTake) {
    std::atomic<int> wakes{0};
    start_engine();
    engine().view().set_wake([&wakes] { ++wakes; });
    engine().view().take();
    attach_terminal();
    start_session();
    for (int i = 0; i < 5; ++i) conn_->send_frame(open_frame(std::to_string(9000 + i)));
    ASSERT_TRUE(wait_until([&] { return engine().inspect().mapping.size() == 5; }));
    ASSERT_TRUE(wait_until([&] { return engine().view().state().mapping_size == 5; }));
    const int woken = wakes.load();
    const ViewBatch batch = engine().view().take();
    // Nobody took anything since the first wake: one wake covered everything.
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(batch.state.connected_mt5);
    EXPECT_TRUE(batch.state.hub_connected);
    EXPECT_EQ(batch.state.mapping_size, 5u);
    EXPECT_EQ(batch.state.hub_session, HubSessionState::Copying);
    // The HELLO_ACK's line; the OPENs come as their records, each with its result.
    ASSERT_EQ(batch.live_lines.size(), 1u);
    EXPECT_NE(batch.live_lines.front().find("HELLO_ACK"), std::string::npos);
    ASSERT_EQ(batch.signals.size(), 5u);
    for (const SignalRecord& r : batch.signals) EXPECT_EQ(r.result, SignalResult::Copied);
}

// A field Connect MT5 needs that holds no valid value (a magic below 1 hand-edited into
// settings.json, "12a" as the expected login) refuses it, naming the field, before the terminal
// is touched: nothing connects with a value the field held before.
TEST_F(CopyEngineTest, AFieldNotValidRefusesConnectMt5NamingIt) {
    std::filesystem::create_directories(paths_.settings_path.parent_path());
    files::write_file_atomic(paths_.settings_path, R"({"magic": 0})");
    start_engine();
    struct Case {
        const char* magic;
        const char* login;
        SettingField field;
        const char* line;
    };
    const std::string magic_below_one = std::string("magic: ") + COPY_MAGIC_REFUSED;
    const Case cases[] = {
        {"777001", "12a", SettingField::ExpectedLogin,
         "expected_login: Type the account number (digits only) or leave it empty."},
        {"0", "", SettingField::Magic, magic_below_one.c_str()},
        {"-5", "", SettingField::Magic, magic_below_one.c_str()},
        {"0.5", "", SettingField::Magic,
         "magic: Type a whole number from 1 to 2147483647 (manual trades carry magic 0)."},
    };
    // The terminal's own login, typed before "12a": the engine must not connect with it.
    edit_settings([](Settings& s) { s.expected_login = "5001234"; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        edit_settings([&c](Settings& s) {
            s.magic = c.magic;
            s.expected_login = c.login;
        });
        engine().connect_mt5();
        std::vector<Notice> notices;
        ASSERT_TRUE(wait_until([&] {
            for (Notice& n : engine().view().take().notices) notices.push_back(n);
            return !notices.empty();
        }));
        EXPECT_TRUE(log_has(std::string("ERROR | mt5_connect_refused: ") + c.line));
        ASSERT_EQ(notices.size(), 1u);
        const Notice& n = notices[0];
        EXPECT_EQ(n.title, "MT5");
        EXPECT_EQ(n.text, std::string("MT5 cannot be connected while these fields are not "
                                      "valid:\n• ") +
                              c.line);
        ASSERT_EQ(n.problems.size(), 1u);
        EXPECT_EQ(n.problems[0].field, c.field);
    }
    EXPECT_FALSE(sim_->attached());
    EXPECT_FALSE(engine().inspect().connected_mt5);

    edit_settings([](Settings& s) {
        s.magic = "1";
        s.expected_login = "";
    });
    attach_terminal();
}

// The loss guard's close_all picks positions by magic: with magic 0 (typed while copying) it
// would close the trader's manual trades, so it refuses to run.
TEST_F(CopyEngineTest, CloseAllRefusesToRunWithMagicZero) {
    files::write_file_atomic(rules_path_beside(paths_.settings_path),
                             R"({"daily_loss_limit": {"amount": 500, "action": "close_all"}})");
    loss_guard_every_ = 20ms;
    start_engine();
    attach_terminal();
    ASSERT_TRUE(wait_log("loss_guard_day_start balance=10000.0"));
    Json manual = Json::array();
    for (const std::uint64_t ticket : {900001u, 900002u}) {
        manual.push_back(Json{{"ticket", ticket},
                              {"symbol", "EURUSD"},
                              {"volume", 0.1},
                              {"type", 0},
                              {"price_open", 1.0},
                              {"magic", 0},
                              {"comment", "manual"}});
    }
    sim_->replace_positions(manual);
    edit_settings([](Settings& s) { s.magic = "0"; });

    sim_->update_account(Json{{"equity", 9000.0}});
    ASSERT_TRUE(
        wait_log(std::string("ERROR | loss_guard_close_all_failed: magic: ") + COPY_MAGIC_REFUSED))
        << log_text();
    EXPECT_EQ(sim_->positions().size(), 2u);
    EXPECT_TRUE(sim_->requests().empty());
}

// mapping.meta.json names whose positions the pairs are; one that cannot be read beside pairs
// blocks copying as another account's pairs do: nothing is copied, the trader is told, the file
// stays for mending, and a reset keeps it aside before the new one is written.
TEST_F(CopyEngineTest, ADamagedMappingMetaBesidePairsBlocksCopyingUntilAReset) {
    const std::string damaged = "{\"login\": 5012345, \"serv";
    const std::filesystem::path meta = mapping_meta_path(paths_.mapping_path);
    std::filesystem::create_directories(paths_.mapping_path.parent_path());
    files::write_file_atomic(paths_.mapping_path, "{\"512\": 100001}");
    files::write_file_atomic(meta, damaged);
    start_engine();
    engine().connect_mt5();
    ASSERT_TRUE(wait_log("ERROR | mapping_meta_damaged: mapping.meta.json could not be read ("));
    EXPECT_TRUE(
        log_has("), so the account of the 1 pair in mapping.json is not known; nothing is "
                "copied until the file is mended or the mapping is reset"));
    EXPECT_FALSE(engine().inspect().connected_mt5);
    ASSERT_TRUE(wait_until([&] { return engine().view().state().guard_tripped; }));
    const ViewBatch batch = engine().view().take();
    ASSERT_EQ(batch.notices.size(), 1u);
    EXPECT_EQ(batch.notices[0].kind, Notice::Kind::Error);
    EXPECT_EQ(batch.notices[0].title, "MT5");
    EXPECT_EQ(batch.notices[0].source.rfind("mapping.meta.json could not be read (%1)", 0), 0u);

    start_session();
    conn_->send_frame(open_frame("513"));
    ASSERT_TRUE(wait_log("rx OPEN ignored mt5_disconnected"));
    EXPECT_TRUE(sim_->requests().empty());
    EXPECT_EQ(testutil::read_file(meta), damaged);

    engine().reset_mapping();
    ASSERT_TRUE(wait_until([&] { return engine().inspect().connected_mt5; }));
    conn_->send_frame(open_frame("514"));
    ASSERT_TRUE(wait_until([&] { return engine().inspect().mapping.find("514").has_value(); }));
    EXPECT_EQ(engine().inspect().mapping.size(), 1u);
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(meta.parent_path())) {
        if (entry.path().filename().string().rfind("mapping.meta.json.damaged-", 0) == 0)
            kept.push_back(testutil::read_file(entry.path()));
    }
    EXPECT_EQ(kept, std::vector<std::string>{damaged});
    const Json written = json::parse(testutil::read_file(meta));
    EXPECT_EQ(written["login"], sim_->account_info().value()["login"]);
}

}  // namespace
}  // namespace copier::engine
