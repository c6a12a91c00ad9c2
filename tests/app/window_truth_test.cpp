// What the window tells the trader: the session's state on the chips and the status line, every
// signal that was not copied (list row, counter, warning line), the entries checked as they are
// typed and Connect HUB refused while one the copier needs is wrong, the questions asked before
// a risky value, a close that drops work or a reset with copies open.

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTranslator>

#include "app/field_checks.h"
#include "app/live_list_model.h"
#include "app/translations.h"
#include "app_harness.h"
#include "support/loopback_peer.h"

namespace copier {
namespace {

using json::Json;
using testutil::run_loop_until;

Json trade(const char* event, int ticket, Json extra = Json::object()) {
    Json payload = {{"ticket", ticket}, {"symbol", "EURUSD"}, {"side", "BUY"}, {"volume", 0.1}};
    for (auto& [key, value] : extra.items()) payload[key] = value;
    return Json{{"event", event}, {"ts", "2024-01-31T09:05:00Z"}, {"payload", payload}};
}

class WindowTruthTest : public testutil::AppHarness {
  protected:
    bool chip_says(const QLabel* chip, const std::string& text) {
        return run_loop_until([&] { return chip->text().toStdString() == text; });
    }
    // The row of the signal whose text starts with `prefix`, once it has a final outcome.
    std::string row_starting(const std::string& prefix) {
        std::string found;
        run_loop_until([&] {
            for (int i = 0; i < live_count(); ++i) {
                const std::string row = live_row(i);
                if (row.rfind(prefix, 0) == 0 && row.find("| pending") == std::string::npos) {
                    found = row;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

TEST_F(WindowTruthTest, ChipsAndStatusLineShowTheSessionNotTheSocket) {
    start_app();
    EXPECT_EQ(ui().chip_hub->text().toStdString(), "HUB: OFF");
    EXPECT_EQ(ui().status->text().toStdString(), "MT5: OFF | HUB: OFF | Mapping: 0");

    // Link up, HELLO sent, no answer: authenticating, not copying.
    app().engine().inject_status("connected");
    ASSERT_TRUE(chip_says(ui().chip_hub, "HUB: AUTHENTICATING"));
    inject(Json{{"event", "HELLO_ACK"}, {"auth_ok", true}});
    ASSERT_TRUE(chip_says(ui().chip_hub, "HUB: COPYING"));
    // Refused: red with the reason, and it stays so.
    inject(Json{{"event", "HELLO_ACK"}, {"auth_ok", false}});
    ASSERT_TRUE(chip_says(ui().chip_hub, "HUB: REJECTED"));
    const std::string refused =
        "The HUB refused the authentication (account_key invalid or not authorized).";
    EXPECT_EQ(ui().chip_hub->toolTip().toStdString(), refused);
    EXPECT_EQ(ui().status->text().toStdString(),
              "MT5: OFF | HUB: REJECTED (" + refused + ") | Mapping: 0");
    ui().stop_hub->click();
    ASSERT_TRUE(chip_says(ui().chip_hub, "HUB: OFF"));

    // Nobody listens on the port: retrying, counting down, with the last error.
    ui().hub_host->setText(QStringLiteral("127.0.0.1"));
    ui().hub_port->setText(QString::number(testutil::refused_port()));
    ui().hub_account_key->setText(QStringLiteral("k"));
    ui().connect_hub->click();
    ASSERT_TRUE(run_loop_until([&] {
        return ui().chip_hub->text().startsWith(QStringLiteral("HUB: RETRYING in "));
    })) << ui().chip_hub->text().toStdString();
    EXPECT_TRUE(ui().chip_hub->text().endsWith(QStringLiteral(" s")));
    EXPECT_NE(ui().chip_hub->toolTip().indexOf(QStringLiteral("127.0.0.1")), -1)
        << ui().chip_hub->toolTip().toStdString();
    EXPECT_NE(ui().status->text().indexOf(ui().chip_hub->toolTip()), -1);
    ui().stop_hub->click();
    ASSERT_TRUE(chip_says(ui().chip_hub, "HUB: OFF"));
}

TEST_F(WindowTruthTest, TerminalChipSaysWhenAutoTradingIsOff) {
    Json config = mt5::SimTerminal::default_config();
    config["terminal"]["trade_allowed"] = false;
    install_sim(std::make_shared<mt5::SimTerminal>(config));
    start_app();
    connect_mt5();
    EXPECT_TRUE(chip_says(ui().chip_mt5, "MT5: TRADING DISABLED"));
    EXPECT_EQ(ui().status->text().toStdString(), "MT5: TRADING DISABLED | HUB: OFF | Mapping: 0");
}

TEST_F(WindowTruthTest, EverySignalNotCopiedIsListedCountedAndLogged) {
    start_app();
    // No session yet.
    inject(trade("OPEN", 1));
    EXPECT_EQ(row_starting("2024-01-31T09:05:00Z | OPEN ticket=1 "),
              "2024-01-31T09:05:00Z | OPEN ticket=1 EURUSD | not copied: not authenticated");

    // A session, but no terminal.
    inject(Json{{"event", "HELLO_ACK"}, {"auth_ok", true}});
    inject(trade("OPEN", 2));
    EXPECT_EQ(row_starting("2024-01-31T09:05:00Z | OPEN ticket=2 "),
              "2024-01-31T09:05:00Z | OPEN ticket=2 EURUSD | not copied: MT5 not connected");

    // Execution switched off: the box says so too.
    connect_mt5();
    ui().execution_enabled->setChecked(false);
    EXPECT_EQ(ui().execution_enabled->text().toStdString(), "Execution OFF");
    inject(trade("BE", 2));
    EXPECT_EQ(row_starting("2024-01-31T09:05:00Z | BE ticket=2 "),
              "2024-01-31T09:05:00Z | BE ticket=2 EURUSD | not copied: execution off");
    ui().execution_enabled->setChecked(true);
    EXPECT_EQ(ui().execution_enabled->text().toStdString(), "Execution ON");

    // Copied, then a PARTIAL_CLOSE and a CLOSE of it, and one that fails.
    inject(trade("OPEN", 3));
    const std::string copied = row_starting("2024-01-31T09:05:00Z | OPEN ticket=3 ");
    const auto slave = app().mapping().find("3");
    ASSERT_TRUE(slave);
    EXPECT_EQ(copied,
              "2024-01-31T09:05:00Z | OPEN ticket=3 EURUSD | copied → #" + std::to_string(*slave));
    inject(trade("PARTIAL_CLOSE", 3, {{"volume", 0.05}}));
    EXPECT_NE(row_starting("2024-01-31T09:05:00Z | PARTIAL_CLOSE ticket=3 ").find("| copied"),
              std::string::npos);
    inject(trade("OPEN", 4, {{"volume", "abc"}}));
    EXPECT_EQ(row_starting("2024-01-31T09:05:00Z | OPEN ticket=4 ")
                  .rfind("2024-01-31T09:05:00Z | OPEN ticket=4 EURUSD | failed: ", 0),
              0u);

    // The counter: the three a gate stopped and the one that failed.
    ASSERT_TRUE(run_loop_until([&] { return ui().not_copied->text() == "Not copied: 4"; }))
        << ui().not_copied->text().toStdString();
    EXPECT_TRUE(ui().not_copied->toolTip().contains(QStringLiteral("3 not copied")));
    for (const char* line : {"signal_not_copied event=OPEN ticket=1 reason=auth_not_ok",
                             "signal_not_copied event=OPEN ticket=2 reason=mt5_disconnected",
                             "signal_not_copied event=BE ticket=2 reason=execution_off"})
        EXPECT_TRUE(log_has(std::string(" | WARNING | ") + line)) << line;
    // The debug lines stay.
    EXPECT_TRUE(log_has(" | DEBUG | rx OPEN ignored auth_not_ok"));
}

// A burst of 2,000 OPENs, some stopped at a gate: every one ends in the list with its outcome,
// and the counters beside the chips agree with the rows and with the log.
TEST_F(WindowTruthTest, ABurstOfOpensShowsEachOutcomeAndCountersAgreeWithTheLog) {
    start_app();
    connect_mt5();
    accept_session_without_hub();
    constexpr int kOpens = 2000;
    for (int t = 1; t <= kOpens; ++t) {
        // Execution off for the last hundred: not copied, told as such.
        if (t == kOpens - 99)
            app().engine().update_settings([&] {
                engine::Settings s = app().settings_from_fields();
                s.execution_enabled = false;
                return s;
            }());
        inject(trade("OPEN", t));
    }
    ASSERT_TRUE(run_loop_until(
        [&] {
            const engine::EngineState st = app().engine().view().state();
            if (st.signals_copied + st.signals_not_copied + st.signals_failed !=
                    static_cast<std::size_t>(kOpens) ||
                ui().not_copied->text() != "Not copied: 100" || live_count() != kOpens + 1)
                return false;
            // The last batch, with the last results, has reached the list.
            for (int i = live_count() - 1; i >= 0; --i)
                if (live_row(i).find("| pending") != std::string::npos) return false;
            return true;
        },
        60000))
        << ui().not_copied->text().toStdString();
    const engine::EngineState st = app().engine().view().state();
    EXPECT_EQ(st.signals_copied, static_cast<std::size_t>(kOpens - 100));
    EXPECT_EQ(st.signals_not_copied, 100u);

    ASSERT_EQ(live_count(), kOpens + 1);  // and the HELLO_ACK's line
    int copied = 0, not_copied = 0;
    for (int i = 0; i < live_count(); ++i) {
        const std::string row = live_row(i);
        EXPECT_EQ(row.find("| pending"), std::string::npos) << row;
        copied += row.find("| copied → #") != std::string::npos;
        not_copied += row.find("| not copied: execution off") != std::string::npos;
    }
    EXPECT_EQ(copied, kOpens - 100);
    EXPECT_EQ(not_copied, 100);
    EXPECT_EQ(log_count("signal_not_copied event=OPEN"), 100u);
    EXPECT_EQ(app().mapping().size(), static_cast<std::size_t>(kOpens - 100));
}

// The fields are marked as typed with the engine's checks (engine/settings_checks.h holds the
// table of cases), in the window's words; a value that is not valid goes to the engine as it
// is, and the press that needs it is refused, naming each field.
TEST_F(WindowTruthTest, FieldsAreCheckedAsTypedAndConnectHubIsRefusedWhileOneIsWrong) {
    EXPECT_EQ(app::field_problem(app::Field::Multiplier, "1,5").value().toStdString(),
              "Use a point for decimals, not a comma.");
    EXPECT_FALSE(app::field_problem(app::Field::HubPort, " 5005 "));

    start_app();
    ui().hub_account_key->setText(QStringLiteral("k"));
    ui().multiplier->setText(QStringLiteral("1,5"));
    // Marked with the reason; the engine gets what the field holds.
    EXPECT_EQ(ui().multiplier->toolTip().toStdString(), "Use a point for decimals, not a comma.");
    EXPECT_EQ(app().settings_for_engine().multiplier, "1,5");
    ui().hub_port->setText(QStringLiteral("70000"));
    ui().connect_hub->click();
    ASSERT_TRUE(run_loop_until([&] { return dialogs_->shown.size() == 1; }));
    EXPECT_EQ(dialogs_->shown[0].title, "Check the settings");
    EXPECT_EQ(dialogs_->shown[0].text,
              "Copying cannot start while these fields are not valid:\n"
              "• Multiplier: Use a point for decimals, not a comma.\n"
              "• Port: Type a whole number from 1 to 65535.");
    EXPECT_TRUE(log_has("ERROR | hub_connect_refused: multiplier: Use a point for decimals"));
    EXPECT_TRUE(log_has("ERROR | hub_connect_refused: hub_port: Type a whole number"));
    EXPECT_EQ(app().engine().client(), nullptr);

    // Fixed, the marks go; blanks are trimmed and "host:port" split when the field is left.
    ui().multiplier->setText(QStringLiteral("1.5"));
    EXPECT_TRUE(ui().multiplier->toolTip().isEmpty());
    ui().hub_host->setText(QStringLiteral("  127.0.0.1:6001 "));
    ui().sym_prefix->setText(QStringLiteral("  pre "));
    Q_EMIT ui().hub_host->editingFinished();
    Q_EMIT ui().sym_prefix->editingFinished();
    EXPECT_EQ(ui().hub_host->text().toStdString(), "127.0.0.1");
    EXPECT_EQ(ui().hub_port->text().toStdString(), "6001");
    EXPECT_EQ(ui().sym_prefix->text().toStdString(), "pre");
    EXPECT_TRUE(app().field_problems().empty());
}

// Manual trades carry magic 0: read from a hand-edited settings.json it is shown, marked with
// the reason, and Connect MT5 is refused naming the field. "12a" typed as the expected login
// after a valid one is refused the same way: the engine never connects with the login before.
TEST_F(WindowTruthTest, AFieldNotValidIsMarkedAndConnectMt5IsRefusedNamingIt) {
    std::filesystem::create_directories(paths_.settings_path.parent_path());
    write_file(paths_.settings_path, R"({"magic": 0})");
    start_app();
    EXPECT_EQ(ui().magic->text().toStdString(), "0");
    EXPECT_EQ(ui().magic->toolTip().toStdString(), engine::COPY_MAGIC_REFUSED);
    ui().connect_mt5->click();
    ASSERT_TRUE(run_loop_until([&] { return dialogs_->shown.size() == 1; }));
    EXPECT_EQ(dialogs_->shown[0].kind, "error");
    EXPECT_EQ(dialogs_->shown[0].title, "MT5");
    EXPECT_EQ(dialogs_->shown[0].text,
              std::string("MT5 cannot be connected while these fields are not valid:\n• Magic: ") +
                  engine::COPY_MAGIC_REFUSED);
    EXPECT_TRUE(log_has("ERROR | mt5_connect_refused: magic: The magic number must be 1 or more"));
    EXPECT_FALSE(app().connected_mt5());
    EXPECT_FALSE(sim_->attached());

    ui().magic->setText(QStringLiteral("777002"));
    ui().expected_login->setText(QStringLiteral("5001234"));  // the simulated account's
    connect_mt5();
    ui().expected_login->setText(QStringLiteral("12a"));
    EXPECT_EQ(app().settings_for_engine().expected_login, "12a");
    ui().connect_mt5->click();
    ASSERT_TRUE(run_loop_until([&] { return dialogs_->shown.size() == 2; }));
    EXPECT_EQ(dialogs_->shown[1].title, "MT5");
    EXPECT_EQ(dialogs_->shown[1].text,
              "MT5 cannot be connected while these fields are not valid:\n"
              "• Expected login (optional): Type the account number (digits only) or leave it "
              "empty.");
    EXPECT_TRUE(log_has("ERROR | mt5_connect_refused: expected_login: Type the account number"));
    EXPECT_EQ(log_count("mt5_connected"), 1u);
}

TEST_F(WindowTruthTest, RiskyValuesAreConfirmedOnceAndADeclineKeepsTheOldValue) {
    testutil::LoopbackPeer hub;
    start_app();
    ui().hub_host->setText(QStringLiteral("127.0.0.1"));
    ui().hub_port->setText(QString::number(hub.port()));
    ui().hub_account_key->setText(QStringLiteral("k"));
    const QString before = ui().multiplier->text();

    ui().multiplier->setText(QStringLiteral("20"));
    EXPECT_EQ(app().settings_for_engine().multiplier, before.toStdString());  // not yet
    dialogs_->set_next_answer(false);
    ui().connect_hub->click();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].kind, "yes_no");
    EXPECT_EQ(dialogs_->shown[0].title, "Large volume");
    EXPECT_EQ(ui().multiplier->text(), before);
    EXPECT_EQ(app().engine().client(), nullptr);

    ui().multiplier->setText(QStringLiteral("20"));
    dialogs_->set_next_answer(true);
    ui().connect_hub->click();
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(app().settings_for_engine().multiplier, "20");
    ASSERT_TRUE(hub.accept(5.0));
    // Asked once: leaving the field or pressing again asks no more.
    Q_EMIT ui().multiplier->editingFinished();
    ui().connect_hub->click();
    EXPECT_EQ(dialogs_->shown.size(), 2u);
}

TEST_F(WindowTruthTest, CloseWithWorkQueuedAndResetWithPairsAskFirst) {
    start_app();
    connect_mt5();
    accept_session_without_hub();
    inject(trade("OPEN", 9));
    ASSERT_TRUE(settle([&] { return app().mapping().size() == 1; }));

    // Reset mapping: "no" keeps the pair.
    ui().reset_mapping->click();
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_NE(dialogs_->shown[0].text.find("The mapping holds 1 master-to-copy pairs."),
              std::string::npos);
    app().engine().inspect();
    EXPECT_EQ(app().mapping().size(), 1u);

    // Close while three frames from the hub wait behind a busy engine: asked with the count;
    // "no" keeps the window open, "yes" closes it.
    testutil::LoopbackPeer hub;
    ui().hub_host->setText(QStringLiteral("127.0.0.1"));
    ui().hub_port->setText(QString::number(hub.port()));
    ui().hub_account_key->setText(QStringLiteral("k"));
    ui().connect_hub->click();
    std::unique_ptr<testutil::PeerConnection> conn = hub.accept(5.0);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->recv_frame(5.0));
    EngineHold busy(app().engine());
    ASSERT_TRUE(busy.held());
    for (int t = 10; t < 13; ++t) conn->send_frame(trade("OPEN", t));
    ASSERT_TRUE(run_loop_until([&] { return app().engine().queued_frames() == 3; }));
    app().close();
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].title, "Close");
    EXPECT_EQ(dialogs_->shown[1].text.rfind("3 trade events from the hub are not handled yet and "
                                            "0 terminal orders wait to be sent.",
                                            0),
              0u)
        << dialogs_->shown[1].text;
    EXPECT_FALSE(app().engine().closed());
    // The close joins the engine thread: it must be free first.
    dialogs_->set_next_answer(true);
    busy.release();
    app().close();
    EXPECT_TRUE(app().engine().closed());
}

// The window's texts in Spanish come from the translation the build embeds; English (the source
// texts) has nothing to load, and the C locale none either: the texts stay as written.
TEST(WindowLanguage, SpanishIsEmbeddedAndOtherLanguagesKeepTheSourceTexts) {
    testutil::qt_app();
    EXPECT_TRUE(app::translation_for(QLocale::c()).isEmpty());
    EXPECT_TRUE(app::translation_for(QLocale(QLocale::German)).isEmpty());
    EXPECT_EQ(app::install_translation(*qApp, QLocale::c()), nullptr);
    ASSERT_EQ(app::translation_for(QLocale(QLocale::Spanish, QLocale::Mexico)).toStdString(), "es");

    QTranslator* spanish = app::install_translation(*qApp, QLocale(QLocale::Spanish));
    ASSERT_NE(spanish, nullptr);
    const struct {
        const char* context;
        const char* source;
        const char* spanish;
    } cases[] = {
        {"MainWindow", "Connect HUB", "Conectar HUB"},
        {"SafeSlaveApp", "RETRYING in %1 s", "REINTENTANDO en %1 s"},
        {"LiveList", "not copied: %1", "no copiada: %1"},
        {"Notice", "Authentication denied", "Auth denegada"},
        {"Notice", "Load a valid Account Key to authenticate with the HUB.",
         "Debes cargar un Account Key válido para autenticar contra el HUB."},
        {"Notice", "MT5 initialize failed (see logs).", "MT5 initialize failed (ver logs)."},
        {"Notice", engine::COPY_MAGIC_REFUSED,
         "El número magic debe ser 1 o mayor: las operaciones manuales llevan el magic 0, así "
         "que con él el copiador tomaría las posiciones propias del trader por sus copias."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.context, c.source).toStdString(), c.spanish)
            << c.source;
    QCoreApplication::removeTranslator(spanish);
    delete spanish;
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "Connect HUB").toStdString(),
              "Connect HUB");
}

}  // namespace
}  // namespace copier
