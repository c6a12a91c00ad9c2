// The History tab over a store (rows newest first, filters, totals, plots, the record of a row,
// the export), the window's copies reaching it, and the tray's notifications and its
// minimize-to-tray choice in ui.json.

#include "app/history_tab.h"

#include <set>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include "app/app_application.h"
#include "app/history_plots.h"
#include "app/history_ui.h"
#include "app/tray.h"
#include "app_harness.h"
#include "core/atomic_file.h"
#include "history/history_store.h"
#include "qt_test_env.h"
#include "support/temp_dir.h"

namespace copier::app {
namespace {

using history::HistoryRow;
using testutil::run_loop_until;

// Builds the row of a copied OPEN that the tests vary afterwards. The ticket must be numeric,
// because std::stoll throws on anything else; it also yields the local ticket, so "13" gives
// 100013.
HistoryRow copied_open(std::int64_t received_us, const std::string& ticket, double latency_ms,
                       const std::string& symbol = "EURUSD") {
    HistoryRow r;
    r.received_us = received_us;
    r.event = "OPEN";
    r.kind = "open";
    r.master_ticket = ticket;
    r.local_ticket = 100000 + std::stoll(ticket);
    r.master_symbol = r.local_symbol = symbol;
    r.side = "BUY";
    r.local_volume = 0.1;
    r.result = "copied";
    // The latency is stored only as the distance between the two times: 10.5 ms puts send_us 10500
    // microseconds after received_us.
    r.send_us = received_us + static_cast<std::int64_t>(latency_ms * 1000);
    return r;
}

// Gives each test a temporary directory and a database path of its own, so rows written by one
// test cannot show up in another's totals.
class HistoryTabTest : public ::testing::Test {
  protected:
    void SetUp() override { testutil::qt_app(); }

    // Writes the rows through a store that lives only for this call, so the tab later reads them
    // from the database file. A failed ASSERT here returns from fill alone, not from the calling
    // test.
    void fill(const std::vector<HistoryRow>& rows) {
        history::HistoryOptions options;
        options.path = db_;
        history::HistoryStore store(options);
        for (const auto& r : rows) store.add_row(r);
        ASSERT_TRUE(store.flush());
    }
    // Waits for a page beyond the count the caller noted before its change. Noting it afterwards
    // could miss a page that had already arrived and wait for one that never comes.
    bool wait_page(HistoryTab& tab, std::uint64_t after) {
        return run_loop_until([&] { return tab.pages_shown() > after; });
    }

    // Declared before db_, whose initializer uses it; members are initialized in declaration
    // order.
    testutil::TempDir dir_;
    std::filesystem::path db_ = dir_.path() / "history.sqlite3";
};

TEST_F(HistoryTabTest, ShowsThePeriodNewestFirstWithTotalsPlotsAndRecords) {
    const std::int64_t now = history::to_micros(std::chrono::system_clock::now());
    std::vector<HistoryRow> rows;
    // Row i was received 20 - i seconds ago with a latency of i + 1 ms, so ticket 19 is the newest
    // of these. Latencies 1 to 20 give the median (10 + 11) / 2 = 10.5, and 20 times 0.1 lots
    // gives 2.00.
    for (int i = 0; i < 20; ++i)
        rows.push_back(copied_open(now - (20 - i) * 1000000LL, std::to_string(i), i + 1.0));
    // Half a second old, so it sorts above all the copied rows. It keeps its volume of 0.1 but has
    // no send time or local ticket, which shows that failures stay out of the lots and the
    // latencies.
    HistoryRow failed = copied_open(now - 500000, "99", 0, "XAUUSD");
    failed.result = "failed";
    failed.reason = "order_send failed: No money";
    failed.send_us.reset();
    failed.local_ticket.reset();
    rows.push_back(failed);
    fill(rows);

    HistoryTab tab(db_);
    tab.resize(1100, 600);
    tab.show();  // shown: it reads
    ASSERT_TRUE(wait_page(tab, 0));
    // An ASSERT, since the cell reads below need these rows to exist. Column 2 holds the master
    // ticket and column 10 the result.
    ASSERT_EQ(tab.row_count(), 21);
    EXPECT_EQ(tab.cell(0, 2), QStringLiteral("99"));  // newest first
    EXPECT_EQ(tab.cell(0, 10), QStringLiteral("failed"));
    EXPECT_EQ(tab.cell(20, 2), QStringLiteral("0"));
    const QString totals = tab.totals_label()->text();
    EXPECT_TRUE(totals.contains(QStringLiteral("Copies: 20"))) << totals.toStdString();
    EXPECT_TRUE(totals.contains(QStringLiteral("Failed: 1"))) << totals.toStdString();
    EXPECT_TRUE(totals.contains(QStringLiteral("Lots: 2.00"))) << totals.toStdString();
    EXPECT_TRUE(totals.contains(QStringLiteral("median: 10.5 ms"))) << totals.toStdString();
    int binned = 0;
    for (const int b : tab.histogram()->bins()) binned += b;
    // 20 and not 21: the failed row has no latency to put in a bin.
    EXPECT_EQ(binned, 20);
    EXPECT_TRUE(tab.record_text(0).contains(QStringLiteral("Reason: order_send failed: No money")));

    // Only the failures, then a ticket search.
    std::uint64_t shown = tab.pages_shown();
    // Looked up by item data, so the test does not depend on the text or position of the entry.
    tab.result_box()->setCurrentIndex(tab.result_box()->findData(QStringLiteral("failed")));
    ASSERT_TRUE(wait_page(tab, shown));
    EXPECT_EQ(tab.row_count(), 1);
    tab.result_box()->setCurrentIndex(0);
    // Noted anew, because the failure filter's page has already passed the old count and the wait
    // would return at once.
    shown = tab.pages_shown();
    tab.search_box()->setText(QStringLiteral("100013"));  // a local ticket
    ASSERT_TRUE(wait_page(tab, shown));
    ASSERT_EQ(tab.row_count(), 1);
    EXPECT_EQ(tab.cell(0, 2), QStringLiteral("13"));

    // The export writes the filtered rows.
    const std::filesystem::path out = dir_.path() / "out.csv";
    QString error;
    ASSERT_TRUE(tab.export_to(QString::fromStdString(out.string()), &error)) << error.toStdString();
    const std::string csv = files::read_file(out);
    // Counting line ends works because each line, the last included, ends in one and no field of
    // this row contains one.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);  // header and the one row
    EXPECT_NE(csv.find(",13,100013,"), std::string::npos) << csv;
}

TEST_F(HistoryTabTest, MinimizedStartHidesBehindTheTrayOrMinimizesWithoutOne) {
    struct Case {
        bool minimized;
        bool tray;
        bool visible;
        bool iconified;
    };
    // Only a minimized start with a tray hides the window. Without a tray there would be no icon
    // to bring it back with, so it is iconified instead.
    for (const Case c : {Case{false, true, true, false}, Case{false, false, true, false},
                         Case{true, true, false, false}, Case{true, false, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "minimized " << c.minimized << ", tray " << c.tray);
        QWidget window;
        show_at_start(&window, c.minimized, c.tray);
        // Qt still reports a minimized window as visible, hence the last case expects both values
        // to be true.
        EXPECT_EQ(window.isVisible(), c.visible);
        EXPECT_EQ(window.isMinimized(), c.iconified);
    }
}

TEST_F(HistoryTabTest, EveryWindowAndTheTrayShowTheProgramsIconTheTrayWithTheStateInItsCorner) {
    const QIcon program = app_icon();
    ASSERT_FALSE(program.isNull()) << "the built-in .ico was not read";
    const QList<QSize> sizes = program.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(256, 256)));
    // Both sides of each comparison are converted to one format, so that pixels differ only where
    // the picture does.
    const QImage plain = program.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    QWidget window;  // as any window, the main one included, that sets no icon of its own
    // Qt falls back to the application's icon for a window without one, so this checks that the
    // application's icon was set.
    EXPECT_EQ(window.windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
              plain);

    std::set<QRgb> dots;
    for (const auto state : {history::CopyingState::Copying, history::CopyingState::Retrying,
                             history::CopyingState::Stopped, history::CopyingState::GuardTripped}) {
        SCOPED_TRACE(static_cast<int>(state));
        const QImage shown =
            state_icon(state).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        // The pixel positions below are meant for exactly this size; on another they would hit
        // other parts of the picture.
        ASSERT_EQ(shown.size(), QSize(32, 32));
        // The upper left is the program's icon as it is; the dot's middle tells the state.
        for (const QPoint at : {QPoint(6, 6), QPoint(12, 9), QPoint(20, 4), QPoint(4, 20)})
            EXPECT_EQ(shown.pixel(at), plain.pixel(at)) << at.x() << "," << at.y();
        const QRgb dot = shown.pixel(24, 24);
        EXPECT_NE(dot, plain.pixel(24, 24));
        dots.insert(dot);
    }
    // A set drops duplicates, so two states sharing a colour would leave fewer than four entries.
    EXPECT_EQ(dots.size(), 4u) << "each state has a dot of its own colour";
}

TEST_F(HistoryTabTest, TheTrayTellsAlertsAndKeepsTheMinimizeChoiceInUiJson) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    const std::filesystem::path prefs = dir_.path() / "ui.json";
    bool copying = true;
    CopierTray::Hooks hooks;
    // The hooks are the tray's link to the switch: one reads it, the other changes it. They
    // capture the local variable by reference, so it must outlive both trays below.
    hooks.copying_on = [&] { return copying; };
    hooks.set_copying = [&](bool on) { copying = on; };
    {
        // Scoped so that this tray is gone before the second one is built; the second can then
        // know the choice only from the file.
        CopierTray tray(&window, prefs, hooks);
        EXPECT_FALSE(tray.minimize_to_tray());  // off by default
        EXPECT_FALSE(std::filesystem::exists(prefs));

        engine::ViewBatch batch;
        // Everything is on and connected, so the state stays Copying although the batch carries a
        // failed signal: one failed copy raises an alert but does not change the state.
        batch.state.hub_wanted = batch.state.hub_connected = batch.state.connected_mt5 = true;
        batch.state.execution_enabled = true;
        engine::SignalRecord failed;
        failed.event = "OPEN";
        failed.ticket_key = "42";
        failed.result = engine::SignalResult::Failed;
        failed.reason = "market closed";
        batch.signals = {failed};
        tray.take_batch(batch);
        EXPECT_EQ(tray.state(), history::CopyingState::Copying);
        ASSERT_EQ(tray.shown().size(), 1u);
        EXPECT_EQ(tray.shown()[0].title, QStringLiteral("Copy failed"));
        EXPECT_EQ(tray.shown()[0].text, QStringLiteral("OPEN 42: market closed"));
        // No tray on this desktop: the note in the window's corner shows it.
        EXPECT_TRUE(tray.note()->isVisible());

        // Stop copying from the menu turns the Execution switch off.
        QList<QAction*> actions = tray.menu()->actions();
        // Picked by position, so a menu entry inserted above this one would make the test trigger
        // a different action.
        actions[1]->trigger();
        EXPECT_FALSE(copying);

        tray.set_minimize_to_tray(true);
    }
    EXPECT_NE(files::read_file(prefs).find("\"minimize_to_tray\": true"), std::string::npos);
    // A save keeps the file's other members.
    files::write_file_atomic(prefs, R"({"history_retention_days": 30, "minimize_to_tray": true})");
    CopierTray again(&window, prefs, hooks);
    EXPECT_TRUE(again.minimize_to_tray());
    // The file is read back while this tray is still alive, so the setter itself must have saved
    // it, not the destructor.
    again.set_minimize_to_tray(false);
    EXPECT_NE(files::read_file(prefs).find("\"history_retention_days\": 30"), std::string::npos);
    files::write_file_atomic(prefs, "{not json");
    // Unreadable JSON gives the default, off, instead of an exception.
    EXPECT_FALSE(load_ui_prefs(prefs).minimize_to_tray);
}

class HistoryWindowTest : public testutil::AppHarness {};

// Follows one OPEN from the window to the tab. The terminal and the session come first, since the
// engine ignores trade events that arrive without either.
TEST_F(HistoryWindowTest, TheWindowsCopiesReachTheTabAndTheStore) {
    auto& app = start_app();
    app.show();
    connect_mt5();
    accept_session_without_hub();
    inject(json::Json{
        {"event", "OPEN"},
        {"payload", {{"ticket", "7001"}, {"symbol", "EURUSD"}, {"side", "BUY"}, {"volume", 0.1}}}});
    HistoryTab* tab = app.history_ui()->tab();
    ASSERT_NE(tab, nullptr);
    // The tab reads once it is shown, so it has to become the current page before the wait.
    app.ui().tabs->setCurrentWidget(tab);
    ASSERT_TRUE(run_loop_until(
        [&] { return tab->row_count() == 1 && tab->cell(0, 10) == QStringLiteral("copied"); },
        10000));
    EXPECT_EQ(tab->cell(0, 2), QStringLiteral("7001"));
}

}  // namespace
}  // namespace copier::app
