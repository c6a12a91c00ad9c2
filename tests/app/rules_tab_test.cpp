// The Rules tab and the guard's banner in the window: the form saves rules.json and the engine
// applies it at once; a form that cannot be right cannot be saved; the Preview answers from the
// engine; the banner shows a trip and hands Resume copying on.

#include "app/rules_tab.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "app/guard_banner.h"
#include "app_harness.h"
#include "core/atomic_file.h"

namespace copier::app {
namespace {

class RulesTabTest : public testutil::AppHarness {};

TEST_F(RulesTabTest, SavingTheFormWritesTheFileAndTheEngineAppliesIt) {
    write_file(engine::rules_path_beside(paths_.settings_path),
               R"({"symbols_blocked": ["BTCUSD"], "max_lot_per_order": 2})");
    MainWindow& app = start_app();
    RulesTab* tab = app.rules_views().tab;
    ASSERT_NE(tab, nullptr);
    const RulesTab::Inputs& in = tab->inputs();
    // The file as it was read fills the form.
    EXPECT_EQ(in.blocked->count(), 1);
    EXPECT_DOUBLE_EQ(in.max_lot->value(), 2.0);

    in.symbol_map->insertRow(0);
    in.symbol_map->setItem(0, 0, new QTableWidgetItem(QStringLiteral("GOLD")));
    in.symbol_map->setItem(0, 1, new QTableWidgetItem(QStringLiteral("XAUUSD")));
    in.max_lot->setValue(0.5);
    in.max_open->setValue(4);
    in.require_sl->setChecked(true);
    in.loss_percent->setValue(3.0);

    // Checked as typed: a master mapped twice, or a symbol both allowed and blocked, stops Save.
    in.symbol_map->insertRow(1);
    in.symbol_map->setItem(1, 0, new QTableWidgetItem(QStringLiteral("gold")));
    in.symbol_map->setItem(1, 1, new QTableWidgetItem(QStringLiteral("XAU")));
    EXPECT_FALSE(in.save->isEnabled());
    EXPECT_TRUE(in.problem->text().contains(QStringLiteral("mapped twice")));
    in.symbol_map->removeRow(1);
    in.allowed->addItem(QStringLiteral("btcusd"));
    EXPECT_FALSE(in.save->isEnabled());
    delete in.allowed->takeItem(0);
    EXPECT_TRUE(in.save->isEnabled());

    in.save->click();
    ASSERT_TRUE(
        wait_log("rules_loaded active=symbol_map,symbols_blocked,max_lot_per_order,max_open_copies,"
                 "require_sl,daily_loss_limit"));
    const engine::RulesRead saved =
        engine::read_rules_file(engine::rules_path_beside(paths_.settings_path));
    ASSERT_FALSE(saved.error);
    EXPECT_EQ(saved.rules, tab->rules_from_form());
    EXPECT_EQ(saved.rules.symbol_map.at(0).second, "XAUUSD");
    EXPECT_TRUE(
        testutil::run_loop_until([&] { return in.file_status->text().contains("applied"); }));

    // The Preview asks the engine (MT5 not connected: no symbol data) and sends nothing.
    in.preview_symbol->setText(QStringLiteral("gold"));
    in.preview_lot->setValue(0.8);
    in.preview_sl->setValue(2300.0);
    in.preview->click();
    ASSERT_TRUE(
        testutil::run_loop_until([&] { return in.preview_answer->text().contains("XAUUSD"); }));
    EXPECT_TRUE(in.preview_answer->text().contains(QStringLiteral("Lot after the cap: 0.5")));
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(RulesTabTest, ARefusedFileIsShownOnTheTab) {
    write_file(engine::rules_path_beside(paths_.settings_path), R"({"max_open_copies": 1.5})");
    MainWindow& app = start_app();
    const RulesTab::Inputs& in = app.rules_views().tab->inputs();
    EXPECT_TRUE(testutil::run_loop_until([&] {
        return in.file_status->text().contains(QStringLiteral("max_open_copies: must be a whole"));
    }));
    EXPECT_TRUE(testutil::run_loop_until([&] { return !dialogs_->shown.empty(); }));
}

TEST(GuardBannerTest, ShowsATripAndHandsResumeOn) {
    testutil::qt_app();
    int resumed = 0;
    GuardBanner banner([&resumed] { ++resumed; });
    engine::EngineState state;
    banner.show_state(state);
    EXPECT_TRUE(banner.isHidden());
    state.loss_guard_trip =
        engine::GuardTrip{9400.0, 10000.0, 500.0, engine::GuardAction::CloseAll};
    banner.show_state(state);
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.text()->text(),
              QStringLiteral("Daily loss limit reached: equity 9400.00 against a day start balance "
                             "of 10000.00 (limit 500.00). New trades are not copied. The copies "
                             "were closed."));
    banner.resume_button()->click();
    EXPECT_EQ(resumed, 1);
    state.loss_guard_trip.reset();
    banner.show_state(state);
    EXPECT_TRUE(banner.isHidden());
}

}  // namespace
}  // namespace copier::app
