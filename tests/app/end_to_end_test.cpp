// The real pieces together: the application (headless), a hub on a loopback port (a scripted
// in-process hub, and the demo_hub program with its sample session) and the simulated terminal.
// Frames travel over TCP through the hub client, the copy engine's inbox, the trade handlers, the
// terminal worker and the terminal adapter, and the outcome is read from the simulated account
// and mapping.json.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#endif

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLabel>
#include <QListView>

#include "app_harness.h"
#include "core/config.h"
#include "engine/inbound_frames.h"
#include "engine/mapping_meta.h"
#include "mt5/mt5_adapter.h"
#include "mt5/python_terminal.h"
#include "support/child_process.h"
#include "support/loopback_peer.h"
#include "support/test_paths.h"
#include "transport/frame_codec.h"

namespace copier::app {
using namespace copier::engine;
namespace fs = std::filesystem;
namespace {

using json::Json;
using testutil::run_loop_until;
using testutil::with_file_line_breaks;

constexpr const char* ACCOUNT_KEY = "e2e-K3y-7f3a9c41d2";
// As typed into the field, blanks around it.
const QString TYPED_ACCOUNT_KEY = QStringLiteral("  e2e-K3y-7f3a9c41d2 ");

Json frame(const char* event, Json payload) {
    return Json{{"version", 2},
                {"event", event},
                {"ts", "2024-01-31T09:05:00Z"},
                {"source", "MASTER"},
                {"payload", std::move(payload)}};
}

Json open_frame(Json ticket, const char* symbol, const char* side, double volume) {
    return frame(
        "OPEN",
        {{"ticket", std::move(ticket)}, {"symbol", symbol}, {"side", side}, {"volume", volume}});
}

Json accepted_ack() {
    return Json{{"version", 2},
                {"event", "HELLO_ACK"},
                {"auth_ok", true},
                {"payload", {{"session_token", "tok-e2e-1"}, {"caps", {{"allow_run", true}}}}}};
}

std::uint64_t ticket_of(const Json& position) {
    return position.at("ticket").get<std::uint64_t>();
}

class EndToEndTest : public testutil::AppHarness {
  protected:
    // Fills the hub fields, presses Connect HUB, accepts the connection and reads the HELLO that
    // the "connected" status sends. The HELLO_ACK is the caller's.
    void open_connection() {
        ui().hub_host->setText(QStringLiteral(" 127.0.0.1 "));
        ui().hub_port->setText(QString::number(hub_.port()));
        ui().hub_account_key->setText(TYPED_ACCOUNT_KEY);
        const std::size_t hellos = log_count("hello_sent ok=True");
        ui().connect_hub->click();
        conn_ = hub_.accept(5.0);
        ASSERT_TRUE(conn_);
        ASSERT_TRUE(run_loop_until([&] { return log_count("hello_sent ok=True") > hellos; }));
        std::optional<Json> hello = conn_->recv_frame(5.0);
        ASSERT_TRUE(hello);
        hello_ = *hello;
    }

    // A connection whose HELLO the hub accepts.
    void start_session() {
        ASSERT_NO_FATAL_FAILURE(open_connection());
        conn_->send_frame(accepted_ack());
        ASSERT_TRUE(run_loop_until([&] { return app().flags().hello_acked; }));
    }

    void send(const Json& f) { conn_->send_frame(f); }

    // Sends a trade frame and waits until the terminal worker is idle and `done` holds.
    bool send_and_settle(const Json& f, const std::function<bool()>& done) {
        send(f);
        return settle(done);
    }

    std::vector<Json> positions() const { return sim_->positions(); }

    void expect_no_account_key_in_logs() {
        // Every record reaches the file; the console shows what went through the UI queue once
        // the log pump has caught up with the file's last line.
        const std::string file = log_text();
        EXPECT_EQ(file.find(ACCOUNT_KEY), std::string::npos);
        const auto last_line_start = file.rfind('\n', file.size() - 2);
        const std::string last_line =
            file.substr(last_line_start + 1, file.size() - last_line_start - 2);
        ASSERT_TRUE(
            run_loop_until([&] { return console_text().find(last_line) != std::string::npos; }));
        EXPECT_EQ(console_text().find(ACCOUNT_KEY), std::string::npos);
    }

    testutil::LoopbackPeer hub_;
    std::unique_ptr<testutil::PeerConnection> conn_;
    Json hello_;
};

TEST_F(EndToEndTest, AcceptedSessionCopiesOpenModifyBreakEvenPartialCloseAndClose) {
    start_app();
    connect_mt5();
    start_session();
    EXPECT_TRUE(
        run_loop_until([&] { return ui().chip_hub->text() == QStringLiteral("HUB: COPYING"); }));

    ASSERT_TRUE(
        send_and_settle(frame("OPEN", {{"ticket", 512},
                                       {"symbol", "EURUSD"},
                                       {"side", "buy"},
                                       {"volume", 0.2},
                                       {"sl", 1.08},
                                       {"tp", 1.1}}),
                        [&] { return app().mapping().size() == 1 && positions().size() == 1; }));
    Json position = positions()[0];
    const std::uint64_t slave = ticket_of(position);
    EXPECT_NE(slave, 512u);
    EXPECT_EQ(position["symbol"], "EURUSD");
    EXPECT_EQ(position["type"], 0);  // buy
    EXPECT_DOUBLE_EQ(position["volume"].get<double>(), 0.2);
    EXPECT_DOUBLE_EQ(position["sl"].get<double>(), 1.08);
    EXPECT_DOUBLE_EQ(position["tp"].get<double>(), 1.1);
    EXPECT_EQ(position["magic"], 777001);
    expect_mapping_file("{\n  \"512\": " + std::to_string(slave) + "\n}");
    EXPECT_TRUE(log_has(" | INFO | open req symbol=EURUSD side=BUY vol=0.2 sl=1.08 tp=1.1"));
    EXPECT_TRUE(log_has(" | INFO | open ok: "));
    EXPECT_TRUE(run_loop_until([&] {
        return ui().status->text() == QStringLiteral("MT5: CONNECTED | HUB: COPYING | Mapping: 1");
    })) << ui().status->text().toStdString();

    ASSERT_TRUE(send_and_settle(frame("MODIFY", {{"ticket", 512}, {"sl", 1.081}, {"tp", 1.095}}),
                                [&] { return positions()[0]["sl"] == 1.081; }));
    EXPECT_DOUBLE_EQ(positions()[0]["tp"].get<double>(), 1.095);
    EXPECT_TRUE(log_has("modify req ticket=" + std::to_string(slave) + " sl=1.081 tp=1.095"));

    ASSERT_TRUE(send_and_settle(frame("BE", {{"ticket", 512}}), [&] {
        return positions()[0]["sl"] == positions()[0]["price_open"];
    }));
    EXPECT_DOUBLE_EQ(positions()[0]["tp"].get<double>(), 1.095);

    ASSERT_TRUE(send_and_settle(frame("PARTIAL_CLOSE", {{"ticket", 512}, {"volume", 0.05}}),
                                [&] { return positions()[0]["volume"].get<double>() < 0.2; }));
    EXPECT_DOUBLE_EQ(positions()[0]["volume"].get<double>(), 0.15);

    // The master ticket as JSON text finds the entry stored under the number.
    ASSERT_TRUE(
        send_and_settle(frame("CLOSE", {{"ticket", "512"}}), [&] { return positions().empty(); }));
    EXPECT_TRUE(log_has("close req ticket=" + std::to_string(slave)));
    for (const char* ok : {"modify ok: ", "be ok: ", "partial_close ok: ", "close ok: "})
        EXPECT_TRUE(log_has(ok)) << ok;

    std::vector<std::string> comments;
    for (const Json& request : sim_->requests()) {
        comments.push_back(request["comment"].get<std::string>());
        if (comments.size() > 1) {
            EXPECT_EQ(request["position"], slave) << comments.back();
        }
    }
    EXPECT_EQ(comments, (std::vector<std::string>{"MT5_COPIER_SLAVE #512", "MT5_COPIER_MODIFY",
                                                  "MT5_COPIER_MODIFY", "MT5_COPIER_PARTIAL",
                                                  "MT5_COPIER_CLOSE"}));
    // Closing leaves the entry in place.
    expect_mapping_file("{\n  \"512\": " + std::to_string(slave) + "\n}");

    // The HELLO_ACK's line, then one row per trade event with its outcome, BE and
    // PARTIAL_CLOSE included.
    ASSERT_TRUE(run_loop_until([&] {
        return live_count() == 6 && live_row(5).find("| pending") == std::string::npos;
    })) << live_count();
    EXPECT_NE(live_row(0).find(" | HELLO_ACK"), std::string::npos);
    EXPECT_EQ(live_row(1),
              "2024-01-31T09:05:00Z | OPEN ticket=512 EURUSD | copied → #" + std::to_string(slave));
    const char* rest[] = {"MODIFY", "BE", "PARTIAL_CLOSE", "CLOSE"};
    for (int i = 0; i < 4; ++i) {
        const std::string row = live_row(i + 2);
        EXPECT_EQ(row.rfind(std::string("2024-01-31T09:05:00Z | ") + rest[i] + " ticket=512", 0),
                  0u)
            << row;
        EXPECT_NE(row.find("| copied"), std::string::npos) << row;
    }
    EXPECT_TRUE(dialogs_->shown.empty());
    expect_no_account_key_in_logs();
}

TEST_F(EndToEndTest, HelloCarriesTheAccountKeyAndTheTerminalRecordsAndNoLogLineHoldsTheKey) {
    start_app();
    connect_mt5();
    start_session();

    std::vector<std::string> keys;
    for (const auto& [key, value] : hello_.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "event", "ts", "msg_id", "account_key",
                                              "auth", "source", "session_id", "payload"}));
    EXPECT_EQ(hello_["version"], 2);
    EXPECT_EQ(hello_["event"], "HELLO");
    EXPECT_EQ(hello_["account_key"], ACCOUNT_KEY);  // blanks around the field removed
    EXPECT_EQ(hello_["auth"], (Json{{"account_key", ACCOUNT_KEY}}));
    EXPECT_EQ(hello_["source"], "SLAVE");
    EXPECT_EQ(hello_["session_id"], app().engine().session_id());
    const Json& p = hello_["payload"];
    EXPECT_EQ(p["role"], "SLAVE");
    EXPECT_EQ(p["client_id"], 5001234);
    EXPECT_EQ(p["account_key"], ACCOUNT_KEY);
    EXPECT_EQ(p["session_id"], app().engine().session_id());
    EXPECT_EQ(p["app"], "slave_safe_tk");
    EXPECT_EQ(p["pid"], QCoreApplication::applicationPid());
    EXPECT_EQ(p["account"], (Json{{"login", 5001234},
                                  {"server", "SimBroker-Demo"},
                                  {"name", "Simulated Trader"},
                                  {"currency", "USD"},
                                  {"leverage", 100},
                                  {"trade_mode", 0},
                                  {"company", "Simulated Broker Ltd."}}));
    EXPECT_EQ(
        p["terminal"],
        (Json{{"path", "C:\\Program Files\\Simulated MetaTrader 5"},
              {"community_account", false},
              {"data_path", "C:\\Users\\trader\\AppData\\Roaming\\SimTerminal"},
              {"commondata_path", "C:\\Users\\trader\\AppData\\Roaming\\SimTerminal\\Common"}}));
    EXPECT_TRUE(log_has("security_v2 session_token received"));
    EXPECT_TRUE(log_has("hello_ack auth_ok=1"));

    ASSERT_TRUE(send_and_settle(open_frame(9, "GBPUSD", "SELL", 0.3),
                                [&] { return app().mapping().size() == 1; }));
    expect_no_account_key_in_logs();

    // Closing saves the settings: the key goes to the protected store, never to the file.
    QPointer<MainWindow> window = app_;
    app().close();
    ASSERT_TRUE(run_loop_until([&] { return window.isNull(); }));
    EXPECT_TRUE(log_has("settings_saved"));
    EXPECT_EQ(read_file(paths_.settings_path).find(ACCOUNT_KEY), std::string::npos);
    EXPECT_EQ(log_text().find(ACCOUNT_KEY), std::string::npos);

    // The next start takes the field's key from the store.
    start_app();
    EXPECT_EQ(ui().hub_account_key->text(), TYPED_ACCOUNT_KEY);
}

TEST_F(EndToEndTest, TradeEventsDroppedByEachGateNeverReachTheTerminal) {
    start_app();
    ASSERT_NO_FATAL_FAILURE(open_connection());
    // The terminal is not attached yet: the HELLO names no account.
    EXPECT_TRUE(hello_["payload"]["client_id"].is_null());
    EXPECT_TRUE(hello_["payload"]["account"]["login"].is_null());
    EXPECT_TRUE(hello_["payload"]["terminal"]["path"].is_null());
    EXPECT_EQ(hello_["account_key"], ACCOUNT_KEY);

    // Before the HELLO_ACK: the authorization gate.
    send(open_frame(1, "EURUSD", "BUY", 0.1));
    send(accepted_ack());
    ASSERT_TRUE(run_loop_until([&] { return app().flags().hello_acked; }));
    EXPECT_TRUE(log_has("rx OPEN ignored auth_not_ok"));

    // Accepted, terminal not attached: the terminal gate.
    send(open_frame(2, "EURUSD", "BUY", 0.1));
    ASSERT_TRUE(wait_log("rx OPEN ignored mt5_disconnected"));

    // Attached, execution off: the execution gate.
    connect_mt5();
    ui().execution_enabled->click();
    send(open_frame(3, "EURUSD", "BUY", 0.1));
    send(frame("CLOSE", {{"ticket", 3}}));
    ASSERT_TRUE(wait_log("rx CLOSE ignored execution_off"));
    EXPECT_TRUE(log_has("rx OPEN ignored execution_off"));

    // All gates open: only what arrives now is copied; nothing dropped comes back.
    ui().execution_enabled->click();
    ASSERT_TRUE(send_and_settle(open_frame(4, "EURUSD", "BUY", 0.1),
                                [&] { return app().mapping().size() == 1; }));
    EXPECT_EQ(sim_->requests().size(), 1u);
    EXPECT_EQ(positions().size(), 1u);
    EXPECT_TRUE(app().mapping().find("4").has_value());
}

TEST_F(EndToEndTest, RefusedHelloAckAndKillSwitchStopTheSession) {
    struct Case {
        Json ack;
        std::string log_line;
        std::string title;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Json{{"event", "HELLO_ACK"}, {"auth_ok", false}, {"payload", {{"session_token", "t1"}}}},
         " | ERROR | hello_ack_denied (server_authoritative) - missing/false auth flags",
         "Authentication denied",
         "The HUB refused the authentication (account_key invalid or not authorized)."},
        {Json{{"event", "HELLO_ACK"},
              {"auth_ok", true},
              {"payload", {{"session_token", "t2"}, {"caps", {{"kill_switch", true}}}}}},
         " | ERROR | server_kill_switch_active", "Disabled",
         "The server disabled this instance (kill switch active)."},
    };
    start_app();
    connect_mt5();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.title);
        dialogs_->shown.clear();
        ASSERT_NO_FATAL_FAILURE(open_connection());
        // The answer and a trade event behind it, both waiting when the refusal is handled:
        // the refused connection's frame is dropped with a warning, never judged.
        {
            EngineHold busy(app().engine());
            ASSERT_TRUE(busy.held());
            send(c.ack);
            send(open_frame(1, "EURUSD", "BUY", 0.1));
            ASSERT_TRUE(wait_inbox(2));
        }
        ASSERT_TRUE(run_loop_until([&] { return !dialogs_->shown.empty(); }));

        EXPECT_TRUE(log_has(c.log_line));
        EXPECT_EQ(dialogs_->shown[0].kind, "error");
        EXPECT_EQ(dialogs_->shown[0].title, c.title);
        EXPECT_EQ(dialogs_->shown[0].text, c.text);
        EXPECT_FALSE(has_hub_client());
        EXPECT_TRUE(conn_->wait_closed(5.0));
        EXPECT_FALSE(app().flags().hub_connected);
        EXPECT_FALSE(app().flags().server_auth_ok);
        EXPECT_FALSE(app().flags().hello_acked);
        EXPECT_TRUE(run_loop_until(
            [&] { return ui().chip_hub->text() == QStringLiteral("HUB: REJECTED"); }));
        EXPECT_EQ(log_count(" | WARNING | hub_frames_dropped count=1 reason=hello_ack_refused"),
                  i + 1);
    }
    EXPECT_FALSE(log_has("rx OPEN"));
    EXPECT_TRUE(sim_->requests().empty());
    expect_no_account_key_in_logs();
}

TEST_F(EndToEndTest, RestartKeepsTheMappingAndACloseAfterItReachesTheRightPosition) {
    start_app();
    connect_mt5();
    start_session();
    ASSERT_TRUE(send_and_settle(open_frame(512, "EURUSD", "BUY", 0.1),
                                [&] { return app().mapping().size() == 1; }));
    ASSERT_TRUE(send_and_settle(open_frame(513, "XAUUSD", "SELL", 0.2),
                                [&] { return app().mapping().size() == 2; }));
    const std::uint64_t first = *app().mapping().find("512");
    const std::uint64_t second = *app().mapping().find("513");
    const std::string file_lf = "{\n  \"512\": " + std::to_string(first) +
                                ",\n  \"513\": " + std::to_string(second) + "\n}";
    expect_mapping_file(file_lf);
    const std::string file = with_file_line_breaks(file_lf);

    QPointer<MainWindow> window = app_;
    app().close();
    ASSERT_TRUE(run_loop_until([&] { return window.isNull(); }));
    EXPECT_TRUE(conn_->wait_closed(5.0));

    start_app();
    EXPECT_EQ(app().mapping().size(), 2u);
    EXPECT_EQ(read_file(paths_.mapping_path), file);
    EXPECT_EQ(ui().status->text().toStdString(), "MT5: OFF | HUB: OFF | Mapping: 2");
    connect_mt5();
    start_session();
    ASSERT_TRUE(send_and_settle(frame("CLOSE", {{"ticket", 513}}),
                                [&] { return positions().size() == 1; }));
    EXPECT_EQ(ticket_of(positions()[0]), first);
    EXPECT_EQ(sim_->requests().back()["position"], second);
    EXPECT_TRUE(log_has("close req ticket=" + std::to_string(second)));
    EXPECT_EQ(read_file(paths_.mapping_path), file);
}

// A hub that delivers an OPEN again (a resend after a reconnect, a replayed script) must not
// double the trade: while the first copy is pending and after it was made, the repeat is skipped
// with a warning. Each copy's comment names its master ticket where the terminal's field holds it.
TEST_F(EndToEndTest, RepeatedOpenIsSkippedAndEachCopyNamesItsMasterTicketWhereItFits) {
    start_app();
    connect_mt5();
    start_session();
    // The HELLO_ACK's line shown first, so that the count below starts from it.
    ASSERT_TRUE(run_loop_until([&] { return live_count() == 1; }));
    const int live_before = live_count();
    {
        // Both wait for the same run: the repeat meets the first copy still pending.
        EngineHold busy(app().engine());
        ASSERT_TRUE(busy.held());
        conn_->send_bytes(transport::encode_frame(open_frame(512, "EURUSD", "BUY", 0.1)) +
                          transport::encode_frame(open_frame(512, "EURUSD", "BUY", 0.1)));
        ASSERT_TRUE(wait_inbox(2));
    }
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 1; }));
    EXPECT_TRUE(log_has(" | WARNING | open_duplicate_skipped ticket=512 slave=pending"));
    const std::uint64_t slave = *app().mapping().find("512");
    ASSERT_TRUE(send_and_settle(open_frame(512, "EURUSD", "BUY", 0.1), [&] {
        return log_has("open_duplicate_skipped ticket=512 slave=" + std::to_string(slave));
    }));
    EXPECT_EQ(positions().size(), 1u);
    EXPECT_EQ(log_count("open_duplicate_skipped"), 2u);
    EXPECT_EQ(log_count("open req "), 1u);
    // Each repeat shows in the live list like any frame.
    EXPECT_TRUE(run_loop_until([&] { return live_count() == live_before + 3; }));

    // 14 characters of key would make the comment 32 long: the plain comment, copied as ever.
    ASSERT_TRUE(send_and_settle(open_frame("ABCDEFGHIJKLMN", "EURUSD", "SELL", 0.1),
                                [&] { return app().mapping().size() == 2; }));
    std::vector<std::string> comments;
    for (const Json& position : positions()) comments.push_back(position["comment"]);
    EXPECT_EQ(comments, (std::vector<std::string>{"MT5_COPIER_SLAVE #512", "MT5_COPIER_SLAVE"}));
}

// An unreadable mapping.json (a byte-order mark from an editor, a file cut short) is kept aside
// before anything can save over it, the trader is told, and Connect MT5 pairs the tagged copies
// again.
TEST_F(EndToEndTest, DamagedMappingFileIsKeptAsideAndConnectPairsTheCopiesAgain) {
    start_app();
    connect_mt5();
    start_session();
    ASSERT_TRUE(send_and_settle(open_frame(512, "EURUSD", "BUY", 0.1),
                                [&] { return app().mapping().size() == 1; }));
    ASSERT_TRUE(send_and_settle(open_frame(513, "XAUUSD", "SELL", 0.2),
                                [&] { return app().mapping().size() == 2; }));
    const std::string file = "{\n  \"512\": " + std::to_string(*app().mapping().find("512")) +
                             ",\n  \"513\": " + std::to_string(*app().mapping().find("513")) +
                             "\n}";
    expect_mapping_file(file);
    const auto restart = [&] {
        QPointer<MainWindow> window = app_;
        app().close();
        ASSERT_TRUE(run_loop_until([&] { return window.isNull(); }));
    };
    restart();

    const fs::path folder = paths_.mapping_path.parent_path();
    for (const std::string& damaged : {"\xEF\xBB\xBF" + file, file.substr(0, file.size() - 9)}) {
        SCOPED_TRACE(damaged);
        write_file(paths_.mapping_path, damaged);
        const std::size_t failures = log_count(" | ERROR | mapping_load_failed");
        start_app();
        EXPECT_EQ(log_count(" | ERROR | mapping_load_failed"), failures + 1);
        EXPECT_EQ(app().mapping().size(), 0u);
        ASSERT_TRUE(run_loop_until([&] { return dialogs_->shown.size() == 1; }));
        EXPECT_EQ(dialogs_->shown[0].kind, "warning");
        EXPECT_EQ(dialogs_->shown[0].title, "Mapping");
        EXPECT_NE(dialogs_->shown[0].text.find("Press Connect MT5"), std::string::npos);
        // The damaged bytes survive under a name of their own.
        const std::string kept_name =
            dialogs_->shown[0].text.substr(dialogs_->shown[0].text.find("mapping.json.damaged-"));
        const fs::path kept = folder / kept_name.substr(0, kept_name.find(' '));
        EXPECT_EQ(read_file(kept), damaged);

        const std::size_t recovered = log_count("mapping_recovered");
        connect_mt5();
        EXPECT_EQ(log_count("mapping_recovered"), recovered + 2);
        expect_mapping_file(file);
        restart();
        EXPECT_EQ(std::filesystem::remove(kept), true);
    }
    EXPECT_EQ(positions().size(), 2u);
}

// The mapping knows its account: connecting another one with pairs in the mapping copies nothing
// and says why, until the mapping is reset.
TEST_F(EndToEndTest, AnotherAccountWithAMappingOfPairsCopiesNothingUntilAReset) {
    start_app();
    connect_mt5();
    accept_session_without_hub();
    inject(open_frame(512, "EURUSD", "BUY", 0.1));
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 1; }));
    const Json first_account = sim_->account_info().value();

    Json config = mt5::SimTerminal::default_config();
    config["account"]["login"] = 8880001;
    config["account"]["server"] = "Other-Live";
    install_sim(std::make_shared<mt5::SimTerminal>(config));
    ui().connect_mt5->click();
    ASSERT_TRUE(run_loop_until([&] { return dialogs_->shown.size() == 1; }));
    EXPECT_FALSE(app().connected_mt5());
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_EQ(dialogs_->shown[0].title, "MT5");
    EXPECT_EQ(dialogs_->shown[0].text.rfind("The ticket mapping holds 1 pair of account " +
                                                json::text_form(first_account["login"]) + " on ",
                                            0),
              0u);
    EXPECT_NE(dialogs_->shown[0].text.find("but the terminal is logged in to account 8880001 on "
                                           "Other-Live"),
              std::string::npos);
    EXPECT_TRUE(
        log_has(" | ERROR | mapping_account_mismatch: mapping.json holds 1 pair of account " +
                json::text_form(first_account["login"]) + " on "));

    inject(open_frame(513, "EURUSD", "BUY", 0.1));
    ASSERT_TRUE(wait_log("rx OPEN ignored mt5_disconnected"));
    EXPECT_TRUE(sim_->requests().empty());

    dialogs_->set_next_answer(true);  // the reset asks first: the mapping holds pairs
    ui().reset_mapping->click();
    EXPECT_TRUE(app().connected_mt5());
    inject(open_frame(514, "EURUSD", "BUY", 0.1));
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 1; }));
    EXPECT_EQ(app().mapping().find("514"), ticket_of(positions().at(0)));
    const Json meta = json::parse(read_file(mapping_meta_path(paths_.mapping_path)));
    EXPECT_EQ(meta["login"], 8880001);
    EXPECT_EQ(meta["server"], "Other-Live");
}

TEST_F(EndToEndTest, OpenAndItsCloseInOneRunCloseTheCopiedPosition) {
    start_app();
    connect_mt5();
    start_session();

    // One write, and the engine held until both frames wait in its inbox: the CLOSE is handled
    // before the OPEN's job has run, let alone stored its pair.
    {
        EngineHold busy(app().engine());
        ASSERT_TRUE(busy.held());
        conn_->send_bytes(transport::encode_frame(open_frame(900, "EURUSD", "BUY", 0.1)) +
                          transport::encode_frame(frame("CLOSE", {{"ticket", 900}})));
        ASSERT_TRUE(wait_inbox(2));
    }
    ASSERT_TRUE(settle([&] {
        return sim_->requests().size() == 2 && app().mapping().size() == 1 && log_has("close ok: ");
    }));
    EXPECT_TRUE(positions().empty());
    const std::uint64_t slave = *app().mapping().find("900");
    EXPECT_EQ(sim_->requests()[1]["position"], slave);
    EXPECT_EQ(sim_->requests()[1]["comment"], "MT5_COPIER_CLOSE");
    EXPECT_TRUE(log_has("close req ticket=pending master_ticket=900"));
    EXPECT_FALSE(log_has("close failed"));
}

// Runs on the simulator, and on the stand-in of the terminal's Python package through the Python
// backend, chosen as the application chooses it (MT5_BACKEND unset); the stand-in holds the
// simulator's demo terminal.
class EitherTerminal : public EndToEndTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        if (GetParam() != "python") return;
        const std::string config = (root_.path() / "standin.json").string();
        write_file(config, mt5::SimTerminal::default_config().dump());
        env_standin_ = std::make_unique<testutil::ScopedEnv>("MT5_STANDIN_CONFIG", config.c_str());
        env_path_ = std::make_unique<testutil::ScopedEnv>(
            "PYTHONPATH", (std::string(COPIER_SOURCE_DIR) + "/tests/python").c_str());
        env_backend_ = std::make_unique<testutil::ScopedEnv>("MT5_BACKEND", nullptr);
        mt5::reset_terminal_backend();
    }

    std::vector<Json> terminal_positions() {
        if (GetParam() != "python") return positions();
        const auto open = standin()->positions_get(std::nullopt);
        return open ? *open : std::vector<Json>{};
    }
    // Every request the terminal received, with the Python type of each field when it went
    // through the package.
    std::vector<std::pair<Json, Json>> terminal_requests() {
        std::vector<std::pair<Json, Json>> out;
        if (GetParam() != "python") {
            for (const Json& r : sim_->requests()) out.emplace_back(r, nullptr);
            return out;
        }
        const auto received = standin()->call("_requests");
        for (const Json& r : *received) out.emplace_back(r["request"], r["types"]);
        return out;
    }
    std::shared_ptr<mt5::PythonTerminal> standin() {
        if (!standin_) standin_ = mt5::PythonTerminal::load();
        return standin_;
    }

    // The terminal as `config` (the simulator's configuration form) sets it up.
    void use_terminal_config(const Json& config) {
        if (GetParam() != "python") {
            install_sim(std::make_shared<mt5::SimTerminal>(config));
            return;
        }
        write_file(root_.path() / "standin.json", config.dump());
        standin()->call("_reset");
    }

    std::shared_ptr<mt5::PythonTerminal> standin_;
    std::unique_ptr<testutil::ScopedEnv> env_standin_, env_path_, env_backend_;
};

// A ticket no pair holds is taken as a local ticket only when that position is one of this
// application's copies: the hub's "CLOSE 555" leaves a manual trade #555 open.
TEST_P(EitherTerminal, ACloseNamingAManualTradesNumberLeavesItOpen) {
    ASSERT_TRUE(mt5::connect());
    const std::uint64_t manual =
        mt5::open_market("EURUSD", "BUY", 1.0, 0, 0, 0, "", "", nullptr, "manual");
    const std::uint64_t untagged = mt5::open_market(
        "EURUSD", "BUY", 0.1, 0, 0, config::DEFAULT_MAGIC, "", "", nullptr, "MT5_COPIER_SLAVE");
    const std::uint64_t tagged = mt5::open_market("EURUSD", "BUY", 0.2, 0, 0, config::DEFAULT_MAGIC,
                                                  "", "", nullptr, "MT5_COPIER_SLAVE #4242");
    start_app();
    connect_mt5();
    accept_session_without_hub();
    // Master and local numbers overlap: a master ticket that matches a local position's number
    // is not that position, ours or not.
    for (const std::uint64_t number : {manual, untagged}) {
        inject(frame("CLOSE", {{"ticket", number}}));
        ASSERT_TRUE(wait_log(" | ERROR | close failed: master ticket " + std::to_string(number) +
                             " has no copy here: no pair holds it, and no open position with "
                             "magic 777001 names it in its comment"));
    }
    // An unpaired copy of ours is found by the master ticket its comment names.
    inject(frame("CLOSE", {{"ticket", 4242}}));
    ASSERT_TRUE(settle([&] { return terminal_positions().size() == 2; }));
    for (const Json& position : terminal_positions()) EXPECT_NE(ticket_of(position), tagged);
    EXPECT_EQ(terminal_requests().size(), 4u);  // the three openings and the tagged copy's close
}

// A terminal that executes an OPEN and loses the answer (no result, or the package raises after
// sending): one position and one pair per master OPEN, and the master's CLOSE reaches it.
TEST_P(EitherTerminal, AnOpenWhoseAnswerIsLostIsCopiedOnceAndItsCloseReachesIt) {
    Json config = mt5::SimTerminal::default_config();
    config["answers"] =
        Json::array({Json{{"symbol", "EURUSD"}, {"execute", true}, {"result", nullptr}},
                     Json{{"symbol", "EURUSD"}, {"execute", true}, {"raise", "IPC timeout"}}});
    use_terminal_config(config);
    start_app();
    connect_mt5();
    accept_session_without_hub();
    inject(open_frame(4001, "EURUSD", "BUY", 0.1));
    inject(open_frame(4002, "EURUSD", "SELL", 0.2));
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 2; }));
    const std::vector<Json> open = terminal_positions();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(app().mapping().find("4001"), ticket_of(open[0]));
    EXPECT_EQ(app().mapping().find("4002"), ticket_of(open[1]));
    EXPECT_EQ(terminal_requests().size(), 2u);
    EXPECT_EQ(log_count(" | WARNING | OPEN answer lost (order_send failed: "), 2u);
    EXPECT_EQ(log_count("| open ok: "), 2u);

    inject(frame("CLOSE", {{"ticket", 4001}}));
    inject(frame("CLOSE", {{"ticket", 4002}}));
    ASSERT_TRUE(settle([&] { return terminal_positions().empty(); }));
    EXPECT_EQ(log_count(" | ERROR | "), 0u);
}

// After Reset mapping a new master may reuse an old master's ticket: Connect MT5 does not adopt
// the old copy for it, the new OPEN is copied, and its CLOSE closes the new copy only.
TEST_P(EitherTerminal, AfterAResetAMasterReusingATicketGetsItsOwnCopy) {
    start_app();
    connect_mt5();
    accept_session_without_hub();
    inject(open_frame(512, "EURUSD", "BUY", 0.1));
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 1; }));
    const std::uint64_t old_copy = *app().mapping().find("512");

    dialogs_->set_next_answer(true);  // the reset asks first: the mapping holds a pair
    ui().reset_mapping->click();
    ui().connect_mt5->click();
    ASSERT_TRUE(run_loop_until([&] { return log_count("mt5_connected login=") == 2; }));
    EXPECT_TRUE(app().mapping().empty());
    EXPECT_TRUE(
        log_has(" | WARNING | unmapped_positions count=1 tickets=" + std::to_string(old_copy)));

    inject(open_frame(512, "EURUSD", "SELL", 0.2));
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 1; }));
    const std::uint64_t new_copy = *app().mapping().find("512");
    EXPECT_NE(new_copy, old_copy);
    EXPECT_FALSE(log_has("open_duplicate_skipped"));

    inject(frame("CLOSE", {{"ticket", 512}}));
    ASSERT_TRUE(settle([&] { return terminal_positions().size() == 1; }));
    EXPECT_EQ(ticket_of(terminal_positions()[0]), old_copy);
}

// The demo hub's built-in sample session, about 19 seconds of master activity: two opens, an
// SL/TP change, a break-even, a partial close and two closes.
TEST_P(EitherTerminal, DemoHubSampleSessionIsCopied) {
    testutil::ChildProcess demo_hub({std::string(COPIER_BIN_DIR) + "/demo_hub", "--port", "0",
                                     "--key", ACCOUNT_KEY, "--ping-ms", "2000"});
    const std::optional<std::string> first = demo_hub.read_line(10.0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->rfind("listening 127.0.0.1:", 0), 0u) << *first;
    const int port = std::stoi(first->substr(first->rfind(':') + 1));

    start_app();
    connect_mt5();
    ui().hub_port->setText(QString::number(port));
    ui().hub_account_key->setText(QString::fromLatin1(ACCOUNT_KEY));
    ui().connect_hub->click();
    // "| close ok: " and not "close ok: ", which "partial_close ok: " holds too.
    ASSERT_TRUE(run_loop_until(
        [&] {
            return log_count("| close ok: ") == 2 && terminal_positions().empty() &&
                   app().engine().worker().queued() == 0;
        },
        45000))
        << "close ok lines: " << log_count("| close ok: ")
        << ", positions: " << terminal_positions().size()
        << ", jobs queued: " << app().engine().worker().queued();

    // The same file from either terminal: each numbers an order, then its deal, from 100001.
    const std::uint64_t eurusd = 100001, xauusd = 100003;
    expect_mapping_file("{\n  \"50001\": " + std::to_string(eurusd) +
                        ",\n  \"50002\": " + std::to_string(xauusd) + "\n}");
    struct Step {
        std::string comment;
        std::uint64_t position;  // 0: an opening
        double volume;           // 0: no volume (SL/TP request)
    };
    std::vector<Step> steps;
    for (const auto& [r, types] : terminal_requests()) {
        steps.push_back({r["comment"].get<std::string>(),
                         r.contains("position") ? r["position"].get<std::uint64_t>() : 0,
                         r.contains("volume") ? r["volume"].get<double>() : 0.0});
        if (types.is_null()) continue;
        for (const auto& [field, type] : types.items()) {
            const bool is_float =
                field == "volume" || field == "price" || field == "sl" || field == "tp";
            const bool is_text = field == "symbol" || field == "comment";
            EXPECT_EQ(type, is_float ? "float" : is_text ? "str" : "int") << field;
        }
    }
    const std::vector<Step> expected = {
        {"MT5_COPIER_SLAVE #50001", 0, 0.1},  {"MT5_COPIER_SLAVE #50002", 0, 0.05},
        {"MT5_COPIER_MODIFY", eurusd, 0.0},   {"MT5_COPIER_MODIFY", xauusd, 0.0},
        {"MT5_COPIER_PARTIAL", eurusd, 0.05}, {"MT5_COPIER_CLOSE", eurusd, 0.05},
        {"MT5_COPIER_CLOSE", xauusd, 0.05},
    };
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].comment, expected[i].comment);
        EXPECT_EQ(steps[i].position, expected[i].position);
        EXPECT_NEAR(steps[i].volume, expected[i].volume, 1e-9);
    }
    EXPECT_TRUE(dialogs_->shown.empty());
    EXPECT_FALSE(log_has("failed"));
}

// Copies whose pairs the mapping lacks (the application died between the order and the save,
// or mapping.json was lost) are found again at Connect MT5 by the master ticket their comment
// names; copies whose comment names no key are reported, not guessed.
TEST_P(EitherTerminal, ConnectRecoversTheCopiesTheMappingLacksAndReportsTheRest) {
    ASSERT_TRUE(mt5::connect());
    auto place = [](const char* comment, std::int64_t magic = config::DEFAULT_MAGIC) {
        return mt5::open_market("EURUSD", "BUY", 0.1, 0, 0, magic, "", "", nullptr, comment);
    };
    const std::uint64_t paired = place("MT5_COPIER_SLAVE #700");
    const std::uint64_t lost = place("MT5_COPIER_SLAVE #512");
    const std::uint64_t lost_text = place("MT5_COPIER_SLAVE #A-1");
    const std::uint64_t untagged = place("MT5_COPIER_SLAVE");
    const std::uint64_t cut = place("MT5_COPIER_SLA");
    place("MT5_COPIER_SLAVE #513", 1);  // another program's trade
    write_file(paths_.mapping_path, "{\n  \"700\": " + std::to_string(paired) + "\n}");

    start_app();
    connect_mt5();
    EXPECT_EQ(app().mapping().entries(), (std::vector<TicketMapping::Entry>{
                                             {"700", paired}, {"512", lost}, {"A-1", lost_text}}));
    EXPECT_TRUE(log_has(" | WARNING | mapping_recovered ticket=512 slave=" + std::to_string(lost)));
    EXPECT_TRUE(
        log_has(" | WARNING | mapping_recovered ticket=A-1 slave=" + std::to_string(lost_text)));
    EXPECT_EQ(log_count("mapping_recovered"), 2u);
    EXPECT_TRUE(log_has(" | WARNING | unmapped_positions count=2 tickets=" +
                        std::to_string(untagged) + "," + std::to_string(cut)));
    expect_mapping_file("{\n  \"700\": " + std::to_string(paired) +
                        ",\n  \"512\": " + std::to_string(lost) +
                        ",\n  \"A-1\": " + std::to_string(lost_text) + "\n}");
    EXPECT_TRUE(run_loop_until([&] {
        return ui().status->text().endsWith(QStringLiteral("| Mapping: 3"));
    })) << ui().status->text().toStdString();

    // The master's CLOSE now reaches the recovered copy.
    accept_session_without_hub();
    inject(frame("CLOSE", {{"ticket", 512}}));
    ASSERT_TRUE(settle([&] { return terminal_positions().size() == 5; }));
    for (const Json& position : terminal_positions()) EXPECT_NE(ticket_of(position), lost);

    // Connecting again finds nothing more to recover.
    ui().connect_mt5->click();
    ASSERT_TRUE(run_loop_until([&] { return log_count("mt5_connected login=") == 2; }));
    // Read on the engine thread: behind the rest of that completion step.
    EXPECT_EQ(app().mapping().size(), 3u);
    EXPECT_EQ(log_count("mapping_recovered"), 2u);
}

// The peak resident set of this process so far (VmHWM), in MiB; 0 when it cannot be read.
double peak_rss_mib() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0.0;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
#endif
}

// A hub that writes a million PINGs as fast as the socket takes them, with two OPENs among
// them (a fifth of that under Wine, whose sockets carry some 5,000 frames a second here). The
// inbound queue stays bounded (the receive thread waits for room, so TCP holds the hub back), and
// both OPENs are copied, in their order.
TEST_F(EndToEndTest, AFloodOfPingsKeepsMemoryBoundedAndTheOpensAmongThemAreCopied) {
    start_app();
    connect_mt5();
    start_session();

#ifdef _WIN32
    constexpr long kPings = 200'000;
#else
    constexpr long kPings = 1'000'000;
#endif
    constexpr long kChunk = 10'000;
    std::string pings;
    for (long i = 0; i < kChunk; ++i) pings += transport::encode_frame(Json{{"event", "PING"}});
    std::atomic<bool> written{false};
    std::thread writer([&] {
        try {
            for (long sent = 0; sent < kPings; sent += kChunk) {
                conn_->send_bytes(pings);
                if (sent + kChunk == kPings / 2)
                    conn_->send_frame(open_frame(701, "EURUSD", "BUY", 0.1));
            }
            conn_->send_frame(open_frame(702, "EURUSD", "SELL", 0.2));
            written = true;
        } catch (...) {
        }
    });
    // The UI thread is busy elsewhere for two seconds while the hub writes on: the engine copies
    // regardless.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::size_t most_queued = 0;
    const bool copied = run_loop_until(
        [&] {
            most_queued = std::max(most_queued, app().engine().inbox_size());
            return app().engine().worker().queued() == 0 && app().mapping().size() == 2;
        },
        100000);
    writer.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(copied);

    const std::vector<Json> requests = sim_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_DOUBLE_EQ(requests[0]["volume"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(requests[1]["volume"].get<double>(), 0.2);
    // The frames, and at most one state read of this test's behind them.
    EXPECT_LE(most_queued, INBOUND_FRAME_LIMITS.max_items + 1);
    const double peak = peak_rss_mib();
    std::printf("peak RSS after the flood: %.1f MiB; most frames queued: %zu\n", peak, most_queued);
    RecordProperty("peak_rss_mib", std::to_string(peak));
    EXPECT_LT(peak, 256.0);  // generous: the queue depth above is the sharp check
    EXPECT_FALSE(log_has("tcp_heartbeat_timeout"));
}

INSTANTIATE_TEST_SUITE_P(Terminals, EitherTerminal, ::testing::Values("sim", "python"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace copier::app
