// The history store: what the engine's records become as rows (every result kind, prices and
// slippage by side, a close's profit and its link to the open), the database's life (an older
// schema upgraded, a damaged file set aside, the retention), and the queries and CSV the tab and
// the export read.

#include "history/history_store.h"

#include <filesystem>
#include <fstream>
#include <locale>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "engine/engine_harness.h"
#include "history/history_csv.h"
#include "history/history_query.h"
#include "history/history_sink.h"
#include "history/sqlite_db.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace copier::history {
namespace {

using json::Json;

// Returns a copy of the first matching row, or nothing. The result is part of the key because one
// ticket can have several open rows: 201 below is copied once and skipped once.
std::optional<HistoryRow> find_row(const std::vector<HistoryRow>& rows, const std::string& kind,
                                   const std::string& ticket, const std::string& result) {
    for (const HistoryRow& r : rows) {
        if (r.kind == kind && r.master_ticket == ticket && r.result == result) return r;
    }
    return std::nullopt;
}

// The engine against the simulator, its records going to a store as a front wires it; EURUSD
// fills 2 pips (20 points) above the price asked, whatever the side.
class EngineHistoryTest : public testutil::EngineHarness {
  protected:
    // The terminal with the shifted fills is installed after the base setup, so nothing done there
    // can replace it, and before any test starts the engine.
    void SetUp() override {
        EngineHarness::SetUp();
        Json config = mt5::SimTerminal::default_config();
        for (Json& s : config["symbols"]) {
            if (s["name"] == "EURUSD") s["fill_shift"] = 0.0002;
        }
        sim_ = std::make_shared<mt5::SimTerminal>(config);
        mt5::set_terminal_library(sim_);
    }
    void TearDown() override {
        EngineHarness::TearDown();
        store_.reset();
    }

    // The records the engine finished, written as the front's sink writes them.
    std::vector<HistoryRow> stored(std::size_t expected) {
        // Waits for at least the expected number, so surplus records are stored too and show up in
        // the caller's exact size check.
        EXPECT_TRUE(wait_until([&] { return signals_done().size() >= expected; }));
        HistoryOptions options;
        options.path = root_.path() / "history.sqlite3";
        store_ = std::make_unique<HistoryStore>(options);
        for (const auto& r : signals_done()) store_->add(r);
        // The reader opens the database by its path and not through the store, so the records have
        // to be flushed before it looks.
        EXPECT_TRUE(store_->flush());
        return HistoryReader(options.path).rows({});
    }

    std::unique_ptr<HistoryStore> store_;
};

TEST_F(EngineHistoryTest, EachResultKindLandsWithItsFieldsAndACloseLinksToItsOpen) {
    start_engine();
    engine().inject_frame(open_frame("100"));  // before the hub accepted: not copied
    ASSERT_TRUE(wait_log("signal_not_copied"));
    attach_terminal();
    start_session();
    conn_->send_frame(Json{{"event", "OPEN"},
                           {"ts", "2026-01-05T10:00:00Z"},
                           {"payload",
                            {{"ticket", "201"},
                             {"symbol", "EURUSD"},
                             {"side", "BUY"},
                             {"volume", 0.1},
                             {"sl", 1.07},
                             {"tp", 1.10}}}});
    conn_->send_frame(Json{
        {"event", "OPEN"},
        {"payload", {{"ticket", "202"}, {"symbol", "EURUSD"}, {"side", "SELL"}, {"volume", 0.2}}}});
    // Both opens have to be through before the next frames: the repeated 201 counts as a duplicate
    // and the two closes find their positions only then.
    ASSERT_TRUE(wait_log("open ok", 5000, 2));
    conn_->send_frame(open_frame("201"));  // duplicate: skipped
    conn_->send_frame(Json{{"event", "OPEN"},
                           {"payload", {{"ticket", "203"}, {"symbol", "NOPE"}, {"volume", 0.1}}}});
    conn_->send_frame(close_frame("201"));
    conn_->send_frame(close_frame("202"));
    // Seven records: 100 not copied, 201 and 202 opened, 201 skipped as a duplicate, 203 failed,
    // and 201 and 202 closed.
    const std::vector<HistoryRow> rows = stored(7);
    ASSERT_EQ(rows.size(), 7u);

    EXPECT_TRUE(find_row(rows, "open", "100", "not_copied"));
    EXPECT_EQ(find_row(rows, "open", "100", "not_copied")->reason, "auth_not_ok");
    EXPECT_EQ(find_row(rows, "open", "201", "skipped")->reason, "duplicate");
    const auto failed = find_row(rows, "open", "203", "failed");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->reason.find("NOPE"), std::string::npos) << failed->reason;
    // No position was opened for the unknown symbol, so the row has no local ticket rather than a
    // zero.
    EXPECT_FALSE(failed->local_ticket);

    // The copied BUY: asked at the ask, filled 20 points higher (worse: positive).
    const auto buy = find_row(rows, "open", "201", "copied");
    ASSERT_TRUE(buy);
    EXPECT_EQ(buy->side, "BUY");
    EXPECT_EQ(buy->local_symbol, "EURUSD");
    EXPECT_EQ(buy->master_volume, 0.1);
    EXPECT_EQ(buy->local_volume, 0.1);
    EXPECT_EQ(buy->sl, 1.07);
    EXPECT_EQ(buy->tp, 1.10);
    EXPECT_EQ(buy->hub_ts, "2026-01-05T10:00:00Z");
    EXPECT_DOUBLE_EQ(*buy->request_price, 1.08520);
    EXPECT_DOUBLE_EQ(*buy->fill_price, 1.08540);
    // (1.08540 - 1.08520) / 0.00001 gives 20 points, positive because the buyer paid more.
    EXPECT_EQ(buy->slippage_points, 20.0);
    ASSERT_TRUE(buy->local_ticket && buy->send_us && buy->answered_us);
    // Equal times are allowed, since two steps may fall within the same microsecond.
    EXPECT_LE(buy->received_us, *buy->send_us);
    EXPECT_LE(*buy->send_us, *buy->answered_us);
    // The copied SELL: asked at the bid, filled 20 points higher (better: negative).
    const auto sell = find_row(rows, "open", "202", "copied");
    ASSERT_TRUE(sell);
    // The bid is 1.08500 and the fill comes at 1.08520. The seller received 20 points more than
    // asked, hence the minus sign on the next line.
    EXPECT_DOUBLE_EQ(*sell->request_price, 1.08500);
    EXPECT_EQ(sell->slippage_points, -20.0);

    // Each close names its open's row and carries its deal's profit from the terminal.
    const auto close_buy = find_row(rows, "close", "201", "copied");
    const auto close_sell = find_row(rows, "close", "202", "copied");
    ASSERT_TRUE(close_buy && close_sell);
    EXPECT_EQ(close_buy->local_ticket, buy->local_ticket);
    // open_id holds the id of the open's database row, not a ticket.
    EXPECT_EQ(close_buy->open_id, buy->id);
    EXPECT_EQ(close_sell->open_id, sell->id);
    // The shift applies to closing deals as well. The BUY opened at 1.08540 and closes by selling
    // at 1.08500 + 0.00020 = 1.08520, so -0.00020 * 0.1 lot * 100000 units gives -2.0. The SELL
    // opened at 1.08520 and closes by buying at 1.08520 + 0.00020 = 1.08540, which loses 4.0 on
    // 0.2 lot.
    EXPECT_DOUBLE_EQ(*close_buy->profit, -2.0);   // (1.08520 - 1.08540) * 0.1 lot
    EXPECT_DOUBLE_EQ(*close_sell->profit, -4.0);  // (1.08520 - 1.08540) * 0.2 lot, short
    // Profit belongs to the close row alone, so the open row stays without one even after its
    // position is closed.
    EXPECT_FALSE(buy->profit);

    // The log lines the golden sessions compare did not change.
    EXPECT_TRUE(log_has("open ok: {'ticket': " + std::to_string(*buy->local_ticket) + "}"));
}

// Positive always means worse for the account: a buyer paying more or a seller receiving less. The
// same price move therefore changes sign with the side.
TEST(SlippageInPoints, SignFollowsTheSide) {
    struct Case {
        const char* side;
        double request, fill;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"BUY", 1.10000, 1.10003, 3.0},   // paid more: worse
        {"BUY", 1.10000, 1.09998, -2.0},  // paid less: better
        {"SELL", 1.10000, 1.09997, 3.0},  // received less: worse
        {"SELL", 1.10000, 1.10001, -1.0}, {"BUY", 1.10000, 1.10000, 0.0},
    };
    for (const Case& c : cases) {
        // The comparison is exact, so the function has to return rounded points: the plain
        // quotient of such doubles, as in 0.00003 / 0.00001, need not come out as a whole number.
        EXPECT_EQ(engine::slippage_in_points(c.side, c.request, c.fill, 0.00001), c.expected)
            << c.side << " " << c.fill;
    }
    // Without a fill price, or with a point size of zero to divide by, there is no slippage to
    // state. The answer is empty, which differs from the 0.0 of a fill at the price asked.
    EXPECT_FALSE(engine::slippage_in_points("BUY", 1.1, std::nullopt, 0.00001));
    EXPECT_FALSE(engine::slippage_in_points("BUY", 1.1, 1.2, 0.0));
}

// ---------------------------------------------------------------------------------------------

class StoreTest : public ::testing::Test {
  protected:
    std::filesystem::path db_path() const { return dir_.path() / "history.sqlite3"; }
    // Each call opens the same path, so a second call within a test meets the rows or the damaged
    // file already there. The log goes to a file in the same directory, where log_text reads it
    // back.
    std::unique_ptr<HistoryStore> open_store(int retention_days = DEFAULT_RETENTION_DAYS) {
        HistoryOptions options;
        options.path = db_path();
        options.retention_days = retention_days;
        options.log =
            logging::setup_logger("history_test", nullptr, (dir_.path() / "test.log").string());
        return std::make_unique<HistoryStore>(std::move(options));
    }
    std::string log_text() const { return files::read_file(dir_.path() / "test.log"); }

    // Fills only what tells rows apart. Everything else keeps its default, so a test sets just the
    // columns it is about.
    static HistoryRow row(std::int64_t received_us, std::string kind, std::string ticket,
                          std::string result) {
        HistoryRow r;
        r.received_us = received_us;
        // The kind has to be compared before the next line moves it away.
        r.event = kind == "open" ? "OPEN" : "CLOSE";
        r.kind = std::move(kind);
        r.master_ticket = std::move(ticket);
        r.result = std::move(result);
        return r;
    }

    // Each test gets its own fixture object and so its own directory. The stores are locals of the
    // test bodies and close before this member is destroyed.
    testutil::TempDir dir_;
};

TEST_F(StoreTest, AnOlderSchemaIsUpgradedWithItsRowsKept) {
    {
        Database v1(db_path(), true);
        // The version 1 table has neither profit nor open_id, which the upgrade has to add. The
        // row is dated 2100, so the default retention of the later opening cannot delete it and
        // hide a failed upgrade.
        v1.exec(R"sql(
            CREATE TABLE copies (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL,
              event TEXT NOT NULL, kind TEXT NOT NULL, master_ticket TEXT NOT NULL DEFAULT '',
              local_ticket INTEGER, master_symbol TEXT NOT NULL DEFAULT '',
              local_symbol TEXT NOT NULL DEFAULT '', side TEXT NOT NULL DEFAULT '',
              master_volume REAL, local_volume REAL, request_price REAL, fill_price REAL,
              slippage_points REAL, sl REAL, tp REAL, result TEXT NOT NULL,
              reason TEXT NOT NULL DEFAULT '', hub_ts TEXT NOT NULL DEFAULT '', send_us INTEGER,
              answered_us INTEGER);
            INSERT INTO copies (received_us, event, kind, master_ticket, local_ticket, result)
              VALUES (4102444800000000, 'OPEN', 'open', '77', 9001, 'copied');
            PRAGMA user_version=1;)sql");
    }
    auto store = open_store();
    // The close shares ticket 77 and local ticket 9001 with the old row, so its open_id comes out
    // right only if the link also finds rows written before the upgrade.
    HistoryRow close = row(4102444900000000, "close", "77", "copied");
    close.local_ticket = 9001;
    close.profit = 12.5;
    store->add_row(close);
    ASSERT_TRUE(store->flush());

    const auto rows = HistoryReader(db_path()).rows({});
    ASSERT_EQ(rows.size(), 2u);
    // Rows come newest first, and the close was received 100 s after the open, so the old row is
    // the second one.
    EXPECT_EQ(rows[1].master_ticket, "77");  // the old row, oldest last
    EXPECT_FALSE(rows[1].profit);
    EXPECT_EQ(rows[0].profit, 12.5);
    EXPECT_EQ(rows[0].open_id, rows[1].id);
    // The stored version has to rise with the columns, because it is what tells the next opening
    // which schema it meets.
    EXPECT_EQ(Database(db_path(), false).integer_of("PRAGMA user_version"), HISTORY_SCHEMA_VERSION);
}

TEST_F(StoreTest, ADamagedDatabaseIsSetAsideAndANewOneStarted) {
    // Two kinds of damage: plain text, and the genuine 16-byte SQLite header followed by 4000 junk
    // bytes, which a look at the header alone would accept. The zero byte is added separately
    // because a string built from a literal ends at the first one.
    for (const std::string& junk :
         {std::string("this is no database, just text"),
          std::string("SQLite format 3") + std::string(1, '\0') + std::string(4000, '\x5a')}) {
        SCOPED_TRACE(junk.substr(0, 15));
        // Clears the new database and the file set aside in the previous round, so each round
        // starts with its own junk only. The log file does not match the prefix and stays.
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            if (e.path().filename().string().rfind("history", 0) == 0)
                std::filesystem::remove(e.path());
        }
        files::write_file_atomic(db_path(), junk);
        auto store = open_store();
        store->add_row(row(4102444800000000, "open", "1", "copied"));
        ASSERT_TRUE(store->flush());
        const auto moved = store->moved_aside();
        ASSERT_TRUE(moved);
        EXPECT_EQ(files::read_file(*moved), junk);  // kept as it was, for whoever looks into it
        EXPECT_NE(moved->filename().string().find("history.sqlite3.damaged-"), std::string::npos);
        // The row added right after opening has landed in the new database, so the damage costs
        // the old file's rows but not the new ones.
        EXPECT_EQ(HistoryReader(db_path()).rows({}).size(), 1u);
        store.reset();
        EXPECT_NE(log_text().find("history_damaged: "), std::string::npos);
    }
}

TEST_F(StoreTest, RowsOlderThanTheRetentionAreDeletedAtOpening) {
    // Retention counts back from the present, so the rows are dated relative to the clock instead
    // of carrying fixed times.
    const std::int64_t now = to_micros(std::chrono::system_clock::now());
    const std::int64_t day = 86400LL * 1000000LL;
    {
        auto store = open_store();
        // Both rows are added after this opening, so only the second opening, with 30 days, is
        // there to remove the one that is 40 days old.
        store->add_row(row(now - 40 * day, "open", "old", "copied"));
        store->add_row(row(now - 20 * day, "open", "recent", "copied"));
        ASSERT_TRUE(store->flush());
    }
    auto store = open_store(30);
    // Nothing was added this time. The flush makes the test wait for the store before the reader
    // opens the file by itself.
    ASSERT_TRUE(store->flush());
    const auto rows = HistoryReader(db_path()).rows({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].master_ticket, "recent");
}

TEST_F(StoreTest, FiltersAndTotalsOfAPeriod) {
    const std::int64_t t0 = 4102444800000000;  // 2100-01-01
    {
        // A retention of 0 deletes nothing.
        auto store = open_store(0);
        // Fifty rows for each symbol, one second apart: odd tickets are EURUSD and even ones
        // XAUUSD. Master tickets run from 1000 to 1099 and local ones from 5000 to 5099, so row i
        // is easy to find in the cases below.
        for (int i = 0; i < 100; ++i) {
            HistoryRow r = row(t0 + i * 1000000LL, "open", std::to_string(1000 + i), "copied");
            r.master_symbol = r.local_symbol = i % 2 ? "EURUSD" : "XAUUSD";
            r.local_volume = 0.1;
            r.local_ticket = 5000 + i;
            r.send_us = r.received_us + (i + 1) * 1000;  // latencies 1..100 ms
            r.slippage_points = i % 2 ? 2.0 : -1.0;
            store->add_row(r);
        }
        HistoryRow failed = row(t0 + 500000000, "open", "9999", "failed");
        failed.master_symbol = "EURUSD";
        store->add_row(failed);
        // This close belongs to the open with i = 1. It has no symbol, volume or send time, so it
        // adds to the copied rows and the profit but not to the lots, latencies or symbols.
        HistoryRow closed = row(t0 + 600000000, "close", "1001", "copied");
        closed.local_ticket = 5001;
        closed.profit = 7.25;
        store->add_row(closed);
        ASSERT_TRUE(store->flush());
    }
    HistoryReader reader(db_path());

    HistoryFilter all;
    // 100 opens, one failure and one close make 102 rows, of which 101 are copied, and 100 * 0.1
    // gives 10 lots. The sum of many 0.1 is not exact in binary, hence the tolerance on the lots.
    const HistoryTotals t = reader.totals(all);
    EXPECT_EQ(t.rows, 102u);
    EXPECT_EQ(t.copied, 101u);
    EXPECT_EQ(t.failed, 1u);
    EXPECT_NEAR(t.lots, 10.0, 1e-9);
    EXPECT_DOUBLE_EQ(t.profit, 7.25);
    // With latencies of 1 to 100 ms the median is the mean of the middle two, (50 + 51) / 2. The
    // 99th percentile is the 99th value itself, with no interpolation towards 100.
    EXPECT_DOUBLE_EQ(*t.median_latency_ms, 50.5);
    EXPECT_DOUBLE_EQ(*t.p99_latency_ms, 99.0);
    // Fifty rows at 2.0 and fifty at -1.0 average (100 - 50) / 100 = 0.5. Rows without slippage do
    // not enter the divisor.
    EXPECT_DOUBLE_EQ(*t.mean_slippage_points, 0.5);

    struct Case {
        HistoryFilter filter;
        std::size_t rows;
        std::string newest_ticket;
    };
    // The fields are start, end, symbol, result, ticket and row limit, where empty or 0 means no
    // restriction. The start is included and the end is not: 10 s to 20 s gives 1010 to 1019,
    // leaving out 1020 at exactly 20 s. EURUSD gives 50 opens and the failure. Ticket text is
    // matched against both master and local tickets, so 5001 finds an open and its close.
    const Case cases[] = {
        {{t0 + 10000000, t0 + 20000000, "", "", "", 0}, 10, "1019"},  // a period
        {{std::nullopt, std::nullopt, "EURUSD", "", "", 0}, 51, "9999"},
        {{std::nullopt, std::nullopt, "", "failed", "", 0}, 1, "9999"},
        {{std::nullopt, std::nullopt, "", "", "5001", 0}, 2, "1001"},  // a local ticket
        {{std::nullopt, std::nullopt, "", "", "099", 0}, 1, "1099"},   // part of a ticket
        {{std::nullopt, std::nullopt, "", "", "", 5}, 5, "1001"},      // a page, newest first
    };
    for (const Case& c : cases) {
        const auto rows = reader.rows(c.filter);
        // This check has to end the test on a mismatch, because front() on an empty result is
        // undefined.
        ASSERT_EQ(rows.size(), c.rows) << c.filter.symbol << c.filter.result << c.filter.ticket;
        EXPECT_EQ(rows.front().master_ticket, c.newest_ticket);
    }
    // The close has an empty symbol, which must not appear as a choice.
    EXPECT_EQ(reader.symbols(), (std::vector<std::string>{"EURUSD", "XAUUSD"}));
    // The copied close counts here as well: 100 opens and one close, without the failure.
    EXPECT_EQ(reader.copy_times_us({}).size(), 101u);
}

TEST(HistoryRetention, ComesFromUiJsonElseTheDefault) {
    testutil::TempDir dir;
    const auto file = dir.path() / "ui.json";
    EXPECT_EQ(history_retention_days(file), DEFAULT_RETENTION_DAYS);  // no file
    // Zero is a valid setting and must not be confused with a missing one. A negative number, a
    // number written as text, a missing key and broken JSON each fall back to the default.
    const std::pair<std::string, int> cases[] = {
        {R"({"minimize_to_tray": true, "history_retention_days": 30})", 30},
        {R"({"history_retention_days": 0})", 0},
        {R"({"history_retention_days": -5})", DEFAULT_RETENTION_DAYS},
        {R"({"history_retention_days": "30"})", DEFAULT_RETENTION_DAYS},
        {R"({"minimize_to_tray": true})", DEFAULT_RETENTION_DAYS},
        {"{broken", DEFAULT_RETENTION_DAYS},
    };
    for (const auto& [text, days] : cases) {
        files::write_file_atomic(file, text);
        EXPECT_EQ(history_retention_days(file), days) << text;
    }
}

TEST(HistoryReaderWithoutDatabase, AnswersNothing) {
    testutil::TempDir dir;
    // No store has created the file, so the reader has to cope with a missing database, giving no
    // rows and default totals instead of an error.
    HistoryReader reader(dir.path() / "history.sqlite3");
    EXPECT_TRUE(reader.rows({}).empty());
    EXPECT_EQ(reader.totals({}), HistoryTotals{});
}

// ---------------------------------------------------------------------------------------------

TEST(HistoryCsv, AKnownSessionGivesTheExpectedFile) {
    testutil::TempDir dir;
    const std::filesystem::path db = dir.path() / "history.sqlite3";
    // All times are fixed offsets from this one, so the export can be compared with a stored file
    // byte for byte.
    const std::int64_t t0 = 1767607200000000;  // 2026-01-05T10:00:00Z
    {
        HistoryOptions options;
        options.path = db;
        // These rows have past dates, so any retention in days would sooner or later delete them
        // at opening and break the comparison.
        options.retention_days = 0;
        HistoryStore store(options);
        HistoryRow open;
        open.received_us = t0 + 123456;
        open.event = "OPEN";
        open.kind = "open";
        open.master_ticket = "501";
        open.local_ticket = 100001;
        open.master_symbol = "EURUSD";
        open.local_symbol = "EURUSD.m";
        open.side = "BUY";
        open.master_volume = 0.5;
        open.local_volume = 0.25;
        open.request_price = 1.0852;
        open.fill_price = 1.08523;
        open.slippage_points = 3;
        open.sl = 1.08;
        open.tp = 1.1;
        open.result = "copied";
        open.hub_ts = "2026-01-05T09:59:59.990Z";
        // Sent 1000 microseconds after it was received, a latency of exactly 1 ms.
        open.send_us = t0 + 124456;
        open.answered_us = t0 + 130000;
        store.add_row(open);
        HistoryRow failed;
        failed.received_us = t0 + 2000000;
        failed.event = "TRADE_OPEN";
        failed.kind = "open";
        failed.master_ticket = "502";
        failed.master_symbol = "XAUUSD";
        failed.side = "SELL";
        failed.master_volume = 1;
        failed.result = "failed";
        // The quotes and the comma in this reason would break the columns unless the export quotes
        // the field and doubles the quotes inside it.
        failed.reason = "order_send failed: retcode=10019 comment=\"No money\", try later";
        store.add_row(failed);
        HistoryRow close;
        close.received_us = t0 + 60000000;
        close.event = "CLOSE";
        close.kind = "close";
        close.master_ticket = "501";
        close.local_ticket = 100001;
        close.result = "copied";
        close.profit = -12.3;
        close.send_us = t0 + 60000500;
        close.answered_us = t0 + 60004000;
        store.add_row(close);
        HistoryRow skipped;
        skipped.received_us = t0 + 61000000;
        skipped.event = "OPEN";
        skipped.kind = "open";
        skipped.master_ticket = "501";
        skipped.result = "skipped";
        skipped.reason = "duplicate";
        store.add_row(skipped);
        ASSERT_TRUE(store.flush());
    }
    // The decimal point stays '.' whatever the locale says.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // Streams take the global locale when they are created, so an export relying on it would write
    // 1.0852 as 1,0852 and add a column. The locale object owns the facet and deletes it.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const std::filesystem::path out = dir.path() / "export.csv";
    EXPECT_EQ(export_history_csv(db, out, std::nullopt), 4u);
    // The locale is shared by the whole process, so it is put back before anything else runs.
    std::locale::global(before);
    EXPECT_EQ(files::read_file(out), files::read_file(std::filesystem::path(COPIER_TESTDATA_DIR) /
                                                      "history" / "known_session.csv"));
    // The start is inclusive: the close received at exactly 60 s and the skipped row at 61 s are
    // exported, and the two earlier rows are not.
    EXPECT_EQ(export_history_csv(db, out, t0 + 60000000), 2u);
}

TEST(HistoryCsv, DaysParseAsUtcMidnights) {
    // The epoch day parses to a valid 0, so a refused day has to be an empty optional and not a
    // zero.
    EXPECT_EQ(parse_day_utc("1970-01-01"), 0);
    EXPECT_EQ(parse_day_utc("2026-01-05"), 1767571200000000);
    // 2024 is a leap year, so 29 February exists, while the same day in 2023 is refused below.
    EXPECT_EQ(parse_day_utc("2024-02-29"), 1709164800000000);
    // Calendar and form are both checked: a day or month that does not exist, a month with one
    // digit, plain words and empty text are refused rather than adjusted to a nearby date.
    for (const char* bad : {"2023-02-29", "2026-13-01", "2026-1-05", "yesterday", ""})
        EXPECT_FALSE(parse_day_utc(bad)) << bad;
}

}  // namespace
}  // namespace copier::history
