// The assembled window over the copy engine, headless: start-up, gates and order of the frames
// the engine takes, the live list, the terminal connection actions against the simulated
// terminal and their notices, the Execution switch, the close sequence, failing button actions
// and the entries' accessible names.

#include "app/main_window.h"

#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QScrollBar>

#include "app_harness.h"
#include "core/errors.h"
#include "support/fake_terminal_library.h"
#include "support/loopback_peer.h"

namespace copier::app {
using namespace copier::engine;
namespace {

using json::Json;
using testutil::run_loop_until;

Json open_frame(int ticket, const char* symbol = "EURUSD") {
    return Json{
        {"version", 2},
        {"event", "OPEN"},
        {"ts", "2024-01-31T09:05:00Z"},
        {"payload", {{"ticket", ticket}, {"symbol", symbol}, {"side", "BUY"}, {"volume", 0.1}}}};
}

std::string chip_colour(const QLabel* chip) {
    const std::string sheet = chip->styleSheet().toStdString();
    if (sheet.find(CHIP_ON_COLOR) != std::string::npos) return CHIP_ON_COLOR;
    if (sheet.find(CHIP_OFF_COLOR) != std::string::npos) return CHIP_OFF_COLOR;
    return sheet;
}

void expect_chip(const QLabel* chip, const std::string& text, const std::string& colour) {
    EXPECT_EQ(chip->text().toStdString(), text);
    EXPECT_EQ(chip_colour(chip), colour) << text;
}

class MainWindowEngineTest : public testutil::AppHarness {};

TEST_F(MainWindowEngineTest, StartUpCreatesTheFilesLogsStartupOkAndDrawsTheWindow) {
    std::filesystem::remove(paths_.settings_path);
    std::filesystem::remove(paths_.mapping_path);
    start_app();

    // A data file deleted since the program started is created again by the constructor.
    EXPECT_TRUE(std::filesystem::exists(paths_.settings_path));
    EXPECT_TRUE(std::filesystem::exists(paths_.mapping_path));
    EXPECT_TRUE(std::filesystem::exists(paths_.log_path));
    EXPECT_TRUE(log_has(" | INFO | startup_ok"));
    EXPECT_TRUE(log_has(" | INFO | settings_loaded"));

    EXPECT_EQ(app().windowTitle().toStdString(), "Halvorex MT5 Copier SLAVE | TESTPC");
    // Its size follows its layout and screen; main_window_test checks it at each scale.

    expect_chip(ui().chip_mt5, "MT5: OFF", CHIP_OFF_COLOR);
    expect_chip(ui().chip_hub, "HUB: OFF", CHIP_OFF_COLOR);
    expect_chip(ui().chip_exec, "EXEC: ON", CHIP_ON_COLOR);
    EXPECT_EQ(ui().status->text().toStdString(), "MT5: OFF | HUB: OFF | Mapping: 0");
    EXPECT_EQ(ui().autotrading->text().toStdString(), "Unknown");

    // The first log pump drain runs in the constructor: start-up lines are in the console.
    EXPECT_TRUE(
        run_loop_until([&] { return console_text().find("startup_ok") != std::string::npos; }));
}

TEST_F(MainWindowEngineTest, TitleEndsInTheSeparatorWithoutComputerName) {
    env_.erase("COMPUTERNAME");
    start_app();
    EXPECT_EQ(app().windowTitle().toStdString(), "Halvorex MT5 Copier SLAVE | ");
}

// The start-up fails before the window exists, and says why in the log file too.
TEST_F(MainWindowEngineTest, HubPortThatIsNoWholeNumberMakesTheConstructorThrow) {
    env_["HUB_PORT"] = "abc";
    EXPECT_THROW(start_app(), runtime::StartFailure);
    EXPECT_TRUE(app_.isNull());
    EXPECT_NE(log_text().find("| ERROR | startup_failed: "), std::string::npos) << log_text();
}

TEST_F(MainWindowEngineTest, EntriesCarryTheirLabelsAsAccessibleNamesAndTheKeyIsMasked) {
    start_app();
    const std::vector<std::pair<QWidget*, const char*>> entries = {
        {ui().terminal_path, "Terminal (terminal64.exe)"},
        {ui().expected_login, "Expected login (optional)"},
        {ui().hub_mode, "Mode"},
        {ui().hub_host, "Host"},
        {ui().hub_port, "Port"},
        {ui().hub_account_key, "Account Key"},
        {ui().multiplier, "Multiplier"},
        {ui().magic, "Magic"},
        {ui().sym_prefix, "Symbol prefix"},
        {ui().sym_suffix, "Symbol suffix"},
        {ui().fixed_lot, "Fixed lot"},
        {ui().console_level, "Console level"},
    };
    for (const auto& [widget, name] : entries) {
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->accessibleName().toStdString(), name);
        // Each name belongs to one widget only, so a screen reader finds the right field.
        int holders = 0;
        for (QWidget* w : app().findChildren<QWidget*>())
            holders += w->accessibleName() == QString::fromUtf8(name) ? 1 : 0;
        EXPECT_EQ(holders, 1) << name;
    }

    ui().hub_account_key->setText(QStringLiteral("s3cret"));
    EXPECT_EQ(ui().hub_account_key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui().hub_account_key->displayText().toStdString().find("s3cret"), std::string::npos);
    EXPECT_EQ(ui().hub_account_key->displayText().size(), 6);
}

// How many frames and statuses one engine run takes is engine_inbox_test's; here, what a burst
// of 250 trade events does to the list: one row each, with its outcome, scrolled to the end.
TEST_F(MainWindowEngineTest, LiveListShowsEverySignalOfABurstWithItsOutcomeScrolledToTheEnd) {
    start_app();
    for (int i = 1; i <= 250; ++i) inject(open_frame(i));

    ASSERT_TRUE(run_loop_until([&] { return live_count() == 250; })) << live_count();
    EXPECT_EQ(live_row(0),
              "2024-01-31T09:05:00Z | OPEN ticket=1 EURUSD | not copied: not authenticated");
    EXPECT_EQ(live_row(249),
              "2024-01-31T09:05:00Z | OPEN ticket=250 EURUSD | not copied: not authenticated");
    // The engine keeps its newest 200 event lines.
    const std::vector<std::string> lines = app().engine().inspect().live_lines;
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "2024-01-31T09:05:00Z | OPEN ticket=51 EURUSD");
    // Scrolled to the end: the newest line is the one in view.
    const QScrollBar* scroll = ui().live_list->verticalScrollBar();
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    EXPECT_TRUE(run_loop_until([&] { return log_count("rx OPEN ignored auth_not_ok") == 250; }));
    EXPECT_TRUE(run_loop_until([&] { return ui().not_copied->text() == "Not copied: 250"; }));
}

TEST_F(MainWindowEngineTest, EachGateReadsTheControllerStateAndDroppedEventsAreNotReplayed) {
    start_app();
    auto handled = [&](std::size_t lines) {
        return run_loop_until([&] { return live_count() == static_cast<int>(lines); });
    };

    inject(open_frame(1));
    ASSERT_TRUE(handled(1));
    EXPECT_TRUE(wait_log(" | DEBUG | rx OPEN ignored auth_not_ok"));

    accept_session_without_hub();
    inject(open_frame(2));
    ASSERT_TRUE(handled(3));  // the HELLO_ACK has a line too
    EXPECT_TRUE(wait_log("rx OPEN ignored mt5_disconnected"));

    connect_mt5();
    ui().execution_enabled->click();
    ASSERT_FALSE(ui().execution_enabled->isChecked());
    inject(open_frame(3));
    // With execution off an ERROR frame is dropped by the execution gate, not left unhandled.
    inject(Json{{"event", "ERROR"}, {"payload", {{"msg", "x"}}}});
    ASSERT_TRUE(handled(5));
    EXPECT_TRUE(wait_log("rx OPEN ignored execution_off"));
    EXPECT_TRUE(wait_log("rx ERROR ignored execution_off"));

    ui().execution_enabled->click();
    inject(open_frame(4));
    inject(Json{{"event", "NEWS"}});
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 1; }));
    ASSERT_TRUE(wait_log("rx_unhandled event=NEWS"));
    ASSERT_EQ(sim_->requests().size(), 1u);
    EXPECT_TRUE(app().mapping().find("4").has_value());
    EXPECT_TRUE(run_loop_until([&] {
        return ui().status->text() == QStringLiteral("MT5: CONNECTED | HUB: COPYING | Mapping: 1");
    }));

    // With a pair in the mapping the reset asks first.
    dialogs_->set_next_answer(true);
    ui().reset_mapping->click();
    ASSERT_FALSE(dialogs_->shown.empty());
    EXPECT_EQ(dialogs_->shown.back().kind, "yes_no");
    expect_mapping_file("{}");
    EXPECT_TRUE(run_loop_until([&] {
        return ui().status->text() == QStringLiteral("MT5: CONNECTED | HUB: COPYING | Mapping: 0");
    }));
    EXPECT_TRUE(log_has("mapping_reset"));
}

TEST_F(MainWindowEngineTest, BasketOfOpensIsCopiedInOrderAndSavedWithEveryEntry) {
    start_app();
    connect_mt5();
    accept_session_without_hub();
    for (int t = 1; t <= 5; ++t) inject(open_frame(t));
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 5; }));

    std::string expected = "{";
    const auto positions = sim_->positions();
    ASSERT_EQ(positions.size(), 5u);
    for (int t = 1; t <= 5; ++t) {
        // Jobs ran in frame order, so the n-th position is the n-th master ticket's.
        const std::uint64_t slave = positions[t - 1]["ticket"].get<std::uint64_t>();
        EXPECT_EQ(app().mapping().find(std::to_string(t)), slave);
        expected += (t == 1 ? "\n" : ",\n") + fmt::format("  \"{}\": {}", t, slave);
    }
    expect_mapping_file(expected + "\n}");
    EXPECT_TRUE(run_loop_until([&] {
        return ui().status->text() == QStringLiteral("MT5: CONNECTED | HUB: COPYING | Mapping: 5");
    }));
}

TEST_F(MainWindowEngineTest, TradeEventBehindAConnectedStatusMeetsTheAuthorizationGate) {
    start_app();
    connect_mt5();
    accept_session_without_hub();

    // Status and frame handled in arrival order: the new connection has cleared the
    // authorization, whose HELLO_ACK has not arrived.
    app().engine().inject_status("connected");
    inject(open_frame(7));
    ASSERT_TRUE(wait_log("rx OPEN ignored auth_not_ok"));
    EXPECT_TRUE(app().flags().hub_connected);
    EXPECT_FALSE(app().flags().hello_acked);
    ASSERT_TRUE(run_loop_until(
        [&] { return ui().chip_hub->text() == QStringLiteral("HUB: AUTHENTICATING"); }));

    // An OPEN behind the HELLO_ACK passes.
    inject(Json{{"event", "HELLO_ACK"}, {"auth_ok", true}});
    ASSERT_TRUE(
        run_loop_until([&] { return ui().chip_hub->text() == QStringLiteral("HUB: COPYING"); }));
    expect_chip(ui().chip_hub, "HUB: COPYING", CHIP_ON_COLOR);
    inject(open_frame(8));
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 1; }));
    EXPECT_TRUE(app().mapping().find("8").has_value());
    EXPECT_EQ(sim_->requests().size(), 1u);

    app().engine().inject_status("disconnected");
    ASSERT_TRUE(run_loop_until([&] { return !app().flags().hub_connected; }));
    EXPECT_FALSE(app().flags().server_auth_ok);
    ASSERT_TRUE(
        run_loop_until([&] { return ui().chip_hub->text() == QStringLiteral("HUB: OFF"); }));
    expect_chip(ui().chip_hub, "HUB: OFF", CHIP_OFF_COLOR);
}

TEST_F(MainWindowEngineTest, HeartbeatAndPingDoNothing) {
    start_app();
    connect_mt5();
    accept_session_without_hub();
    // The HELLO_ACK's line shown first, so that the count below starts from it.
    ASSERT_TRUE(run_loop_until([&] { return live_count() == 1; }));
    const int lines = live_count();
    for (const char* event : {"HEARTBEAT", "PING", "heartbeat", "ping"})
        inject(Json{{"event", event}, {"payload", {{"ticket", 5}, {"symbol", "X"}}}});
    // A marker behind them that does get a line tells when they have been handled.
    inject(Json{{"event", "WARN"}, {"payload", {{"msg", "marker"}}}});
    ASSERT_TRUE(run_loop_until([&] { return live_count() == lines + 1; }));
    EXPECT_TRUE(QString::fromStdString(live_row(lines)).endsWith(QStringLiteral(" | WARN")));
    for (const char* event : {"HEARTBEAT", "PING"}) {
        EXPECT_FALSE(log_has(std::string("rx ") + event)) << event;
        EXPECT_FALSE(log_has(std::string("event=") + event)) << event;
    }
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(MainWindowEngineTest, ConnectMt5SetsTheFlagAndAFailedOneClearsItKeepingTheAutoTradingLabel) {
    start_app();
    ui().terminal_path->setText(QStringLiteral("   "));  // blanks: the default terminal
    connect_mt5();
    EXPECT_TRUE(log_has(" | INFO | mt5_connected login=5001234 server=SimBroker-Demo"));
    ASSERT_TRUE(
        run_loop_until([&] { return ui().chip_mt5->text() == QStringLiteral("MT5: CONNECTED"); }));
    EXPECT_EQ(ui().autotrading->text().toStdString(), "Enabled");
    expect_chip(ui().chip_mt5, "MT5: CONNECTED", CHIP_ON_COLOR);
    EXPECT_EQ(ui().status->text().toStdString(), "MT5: CONNECTED | HUB: OFF | Mapping: 0");
    EXPECT_TRUE(dialogs_->shown.empty());

    ui().expected_login->setText(QStringLiteral(" 999 "));
    ui().connect_mt5->click();
    ASSERT_TRUE(run_loop_until([&] { return !app().connected_mt5(); }));
    const std::string message = "Connected MT5 login 5001234 does not match expected 999";
    EXPECT_TRUE(log_has(" | ERROR | mt5_connect_failed: " + message));
    // The failure's notice reaches the dialogs when the window takes its batch.
    ASSERT_TRUE(run_loop_until([&] {
        return !dialogs_->shown.empty() && ui().chip_mt5->text() == QStringLiteral("MT5: OFF");
    }));
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_EQ(dialogs_->shown[0].title, "MT5");
    EXPECT_EQ(dialogs_->shown[0].text, message);
    EXPECT_EQ(ui().autotrading->text().toStdString(), "Enabled");
    expect_chip(ui().chip_mt5, "MT5: OFF", CHIP_OFF_COLOR);

    // The terminal gate now drops trade events.
    accept_session_without_hub();
    inject(open_frame(1));
    ASSERT_TRUE(wait_log("rx OPEN ignored mt5_disconnected"));
}

// Recovery that cannot be done leaves the mapping as it was; the terminal is attached all the
// same, since copying can go on. A magic that is no number is refused before any of it.
TEST_F(MainWindowEngineTest, ConnectThatCannotRecoverKeepsTheMappingAndAttaches) {
    auto fake = std::make_shared<testutil::FakeTerminalLibrary>();
    fake->positions = std::nullopt;  // positions_get fails
    mt5::set_terminal_library(fake);
    const std::string file = "{\n  \"512\": 907\n}";
    write_file(paths_.mapping_path, file);
    start_app();
    connect_mt5();
    EXPECT_TRUE(log_has(" | ERROR | mapping_recovery_failed: positions could not be read: "));

    fake->positions = std::vector<Json>{{{"ticket", 5},
                                         {"symbol", "EURUSD"},
                                         {"volume", 0.1},
                                         {"type", 0},
                                         {"price_open", 1.1},
                                         {"magic", 777001},
                                         {"comment", "MT5_COPIER_SLAVE #513"}}};
    // A magic that is no number (a hand-edited file) refuses Connect MT5, naming the field:
    // nothing is recovered with a magic the field held before.
    engine::Settings bad_magic = app().settings_from_fields();
    bad_magic.magic = "lucky";
    app().engine().update_settings(bad_magic);
    app().engine().connect_mt5();
    ASSERT_TRUE(
        run_loop_until([&] { return log_count("ERROR | mt5_connect_refused: magic: ") == 1; }));
    EXPECT_EQ(log_count("mt5_connected"), 1u);
    EXPECT_TRUE(app().connected_mt5());
    EXPECT_EQ(app().mapping().size(), 1u);
    EXPECT_EQ(read_file(paths_.mapping_path), file);
}

TEST_F(MainWindowEngineTest, AutoTradingLabelFollowsTheTerminal) {
    Json config = mt5::SimTerminal::default_config();
    config["terminal"]["trade_allowed"] = false;
    install_sim(std::make_shared<mt5::SimTerminal>(config));
    start_app();
    connect_mt5();
    EXPECT_TRUE(run_loop_until([&] {
        return ui().autotrading->text() == QStringLiteral("Disabled");
    })) << ui().autotrading->text().toStdString();
    EXPECT_EQ(ui().chip_mt5->text().toStdString(), "MT5: TRADING DISABLED");
}

TEST_F(MainWindowEngineTest, CheckReportsTheAccountOrTheFailure) {
    start_app();
    ui().check->click();
    ASSERT_TRUE(run_loop_until([&] { return !dialogs_->shown.empty(); }));
    EXPECT_TRUE(log_has(" | ERROR | mt5_check_failed: "));
    EXPECT_EQ(dialogs_->shown[0].title, "MT5");
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_FALSE(app().connected_mt5());

    connect_mt5();
    ui().check->click();
    ASSERT_TRUE(wait_log(" | INFO | mt5_ok login=5001234 balance=10000.0"));
    EXPECT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_TRUE(app().connected_mt5());
}

TEST_F(MainWindowEngineTest, DetectSymbolsWantsAnAttachedTerminalAndListsTheFirst30) {
    Json config = mt5::SimTerminal::default_config();
    Json symbols = Json::array();
    for (int i = 0; i < 35; ++i) symbols.push_back(Json{{"name", fmt::format("SYM{:02}", i)}});
    config["symbols"] = symbols;
    install_sim(std::make_shared<mt5::SimTerminal>(config));
    start_app();

    ui().detect_symbols->click();
    ASSERT_TRUE(run_loop_until([&] { return !dialogs_->shown.empty(); }));
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "warning");
    EXPECT_EQ(dialogs_->shown[0].title, "MT5");
    EXPECT_EQ(dialogs_->shown[0].text, "Connect MT5 first.");
    EXPECT_EQ(app().engine().worker().queued(), 0u);
    EXPECT_TRUE(sim_->requests().empty());

    connect_mt5();
    ui().detect_symbols->click();
    ASSERT_TRUE(run_loop_until([&] { return dialogs_->shown.size() == 2; }));
    std::string expected = "Total: 35\n\nFirst 30:";
    for (int i = 0; i < 30; ++i) expected += fmt::format("\nSYM{:02}", i);
    EXPECT_EQ(dialogs_->shown[1].kind, "info");
    EXPECT_EQ(dialogs_->shown[1].title, "Symbols");
    EXPECT_EQ(dialogs_->shown[1].text, expected);
    EXPECT_TRUE(log_has(" | INFO | symbols_detected count=35"));
}

TEST_F(MainWindowEngineTest, DetectSymbolsOnATerminalWithoutSymbolsShowsACountOfZero) {
    Json config = mt5::SimTerminal::default_config();
    config["symbols"] = Json::array();
    install_sim(std::make_shared<mt5::SimTerminal>(config));
    start_app();
    connect_mt5();
    ui().detect_symbols->click();
    ASSERT_TRUE(run_loop_until([&] { return dialogs_->shown.size() == 1; }));
    EXPECT_EQ(dialogs_->shown[0].text, "Total: 0\n\nFirst 30:");
}

TEST_F(MainWindowEngineTest, ExecutionSwitchFlipsTheExecChipAtOnce) {
    start_app();
    expect_chip(ui().chip_exec, "EXEC: ON", CHIP_ON_COLOR);
    ui().execution_enabled->click();
    expect_chip(ui().chip_exec, "EXEC: OFF", CHIP_OFF_COLOR);
    ui().execution_enabled->click();
    expect_chip(ui().chip_exec, "EXEC: ON", CHIP_ON_COLOR);
}

TEST_F(MainWindowEngineTest, SettingsFileWithExecutionOffDrawsTheChipOff) {
    std::string text = read_file(paths_.settings_path);
    const auto at = text.find("\"execution_enabled\": true");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 25, "\"execution_enabled\": false");
    write_file(paths_.settings_path, text);
    start_app();
    EXPECT_FALSE(ui().execution_enabled->isChecked());
    expect_chip(ui().chip_exec, "EXEC: OFF", CHIP_OFF_COLOR);
}

TEST_F(MainWindowEngineTest, BrowseTakesTheChosenFileAndACancelKeepsTheField) {
    std::vector<QString> answers = {QStringLiteral("/opt/mt5/terminal64.exe"), QString()};
    choose_terminal_file_ = [&answers] {
        QString next = answers.front();
        answers.erase(answers.begin());
        return next;
    };
    start_app();
    ui().browse->click();
    EXPECT_EQ(ui().terminal_path->text().toStdString(), "/opt/mt5/terminal64.exe");
    ui().browse->click();  // cancelled
    EXPECT_EQ(ui().terminal_path->text().toStdString(), "/opt/mt5/terminal64.exe");
    EXPECT_TRUE(answers.empty());
}

TEST_F(MainWindowEngineTest, FailingButtonActionIsLoggedAndShownAndTheWindowGoesOn) {
    choose_terminal_file_ = []() -> QString { throw ValueError("no file chooser here"); };
    start_app();
    ui().browse->click();

    ASSERT_TRUE(run_loop_until([&] { return !dialogs_->shown.empty(); }));
    EXPECT_TRUE(log_has(" | ERROR | ui_action_failed"));
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_EQ(dialogs_->shown[0].title, "Error");
    EXPECT_NE(dialogs_->shown[0].text.find("no file chooser here"), std::string::npos);
    const std::string tail = "\n\nSee logs/slave.log";
    ASSERT_GE(dialogs_->shown[0].text.size(), tail.size());
    EXPECT_EQ(dialogs_->shown[0].text.substr(dialogs_->shown[0].text.size() - tail.size()), tail);
    EXPECT_FALSE(has_hub_client());

    // An account key of blanks only: the dialog, and no client.
    ui().hub_port->setText(QStringLiteral("5005"));
    ui().hub_account_key->setText(QStringLiteral("   "));
    ui().connect_hub->click();
    ASSERT_TRUE(run_loop_until([&] { return dialogs_->shown.size() >= 2; }));
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].title, "Account Key required");
    EXPECT_EQ(dialogs_->shown[1].text, "Load a valid Account Key to authenticate with the HUB.");
    EXPECT_FALSE(has_hub_client());

    // The window goes on working.
    connect_mt5();
}

// The window's close: the engine drops what it has not handled and the jobs not started (one
// warning line), saves the fields as they are at the close, stops the hub, waits for the running
// terminal call and detaches. Its time bound on a hung call is copy_engine_test's.
TEST_F(MainWindowEngineTest, CloseDropsWhatWaitsSavesTheFieldsStopsTheHubAndDetaches) {
    testutil::LoopbackPeer hub;
    start_app();
    app().show();
    connect_mt5();
    ui().hub_port->setText(QString::number(hub.port()));
    ui().hub_account_key->setText(QStringLiteral("close-test-key"));
    ui().connect_hub->click();
    auto connection = hub.accept(5.0);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->recv_frame(5.0));  // HELLO
    connection->send_frame(Json{{"event", "HELLO_ACK"}, {"auth_ok", true}});
    ASSERT_TRUE(run_loop_until([&] { return app().flags().hello_acked; }));

    // A job that holds the worker, and three trade jobs queued behind it.
    std::promise<void> entered;
    std::promise<void> release_job;
    std::shared_future<void> job_released = release_job.get_future().share();
    app().engine().worker().submit([&entered, job_released] {
        entered.set_value();
        job_released.wait();
        return true;
    });
    entered.get_future().wait();
    for (int t = 1; t <= 3; ++t) inject(open_frame(t));
    ASSERT_TRUE(run_loop_until([&] { return app().engine().worker().queued() == 3; }));

    // The engine busy: two frames from the hub and an edit of the fields wait behind it.
    AppHarness::EngineHold busy(app().engine());
    ASSERT_TRUE(busy.held());
    connection->send_frame(open_frame(4));
    connection->send_frame(open_frame(5));
    ui().multiplier->setText(QStringLiteral("2.5"));
    ASSERT_TRUE(wait_inbox(3));
    // Released once the close has emptied the inbox; the running job a little later.
    std::thread releaser([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (app_->engine().inbox_size() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        busy.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release_job.set_value();
    });

    const std::optional<CloseOutcome> outcome = app().on_close();
    releaser.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->frames_dropped, 2u);
    EXPECT_EQ(outcome->jobs_dropped, 3u);
    EXPECT_FALSE(outcome->terminal_call_left_running);
    EXPECT_EQ(log_count(" | WARNING | close_dropped frames=2 jobs=3"), 1u);
    EXPECT_TRUE(app().engine().closed());
    EXPECT_TRUE(app().engine().worker().is_shut_down());
    EXPECT_EQ(app().engine().worker().queued(), 0u);
    EXPECT_TRUE(connection->wait_closed(5.0));
    EXPECT_NE(read_file(paths_.settings_path).find("\"multiplier\": 2.5"), std::string::npos);
    EXPECT_TRUE(log_has("settings_saved"));
    EXPECT_TRUE(sim_->requests().empty());  // no queued OPEN ever ran
    EXPECT_FALSE(sim_->attached());
    EXPECT_FALSE(app().on_close().has_value());  // once only

    // Closing the window runs nothing more and deletes it.
    QPointer<MainWindow> window = app_;
    app().close();
    ASSERT_TRUE(run_loop_until([&] { return window.isNull(); }));
    EXPECT_EQ(log_count("close_dropped"), 1u);
}

TEST_F(MainWindowEngineTest, CloseWithNothingWaitingDropsNothingAndSaysNothingAboutIt) {
    start_app();
    const std::optional<CloseOutcome> outcome = app().on_close();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->frames_dropped, 0u);
    EXPECT_EQ(outcome->jobs_dropped, 0u);
    EXPECT_FALSE(outcome->terminal_call_left_running);
    EXPECT_FALSE(log_has("close_dropped"));
    EXPECT_TRUE(log_has("settings_saved"));
}

TEST_F(MainWindowEngineTest, FailedSettingsSaveAtCloseIsLoggedAsAnErrorAndTheCloseGoesOn) {
    start_app();
    std::filesystem::remove(paths_.settings_path);
    std::filesystem::create_directories(paths_.settings_path / "in-the-way");
    QPointer<MainWindow> window = app_;
    app().close();
    ASSERT_TRUE(run_loop_until([&] { return window.isNull(); }));
    EXPECT_TRUE(log_has(" | ERROR | settings_save_failed: ")) << log_text();
}

TEST_F(MainWindowEngineTest, CloseWithANonNumericPortKeepsTheSettingsFileAndStillCloses) {
    start_app();
    const std::string before = read_file(paths_.settings_path);
    ui().hub_port->setText(QStringLiteral("x"));
    QPointer<MainWindow> window = app_;
    app().close();
    ASSERT_TRUE(run_loop_until([&] { return window.isNull(); }));
    EXPECT_EQ(read_file(paths_.settings_path), before);
    EXPECT_FALSE(log_has("settings_saved"));
}

}  // namespace
}  // namespace copier::app
