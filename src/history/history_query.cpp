/*
 * Turns a HistoryFilter into SQL over the copies table and reads the answers back as rows, totals
 * and series. Each filtered query gets its WHERE clause from where_of(), appends it to its own
 * SELECT and binds the values with bind_where(), so placeholders and collected values must keep
 * the same order. The connection is opened by db() on first need and then kept; while db() gives
 * null, the queries answer empty results. Nothing here locks, so calls on one reader must not
 * overlap.
 */
#include "history/history_query.h"

#include <algorithm>
#include <cmath>

#include "history/sqlite_db.h"

namespace copier::history {

namespace {

// read_row() fetches by position, so this list and its indexes 0 to 22 must change together.
constexpr const char* ROW_COLUMNS =
    "id, received_us, event, kind, master_ticket, local_ticket, master_symbol, local_symbol, "
    "side, master_volume, local_volume, request_price, fill_price, slippage_points, sl, tp, "
    "result, reason, hub_ts, send_us, answered_us, profit, open_id";

// Expects a statement over ROW_COLUMNS whose last step() gave a row. Columns that may be NULL go
// through the optional readers, so a missing price stays distinct from 0.
HistoryRow read_row(const Statement& s) {
    HistoryRow r;
    r.id = s.integer(0);
    r.received_us = s.integer(1);
    r.event = s.text(2);
    r.kind = s.text(3);
    r.master_ticket = s.text(4);
    r.local_ticket = s.optional_integer(5);
    r.master_symbol = s.text(6);
    r.local_symbol = s.text(7);
    r.side = s.text(8);
    r.master_volume = s.optional_real(9);
    r.local_volume = s.optional_real(10);
    r.request_price = s.optional_real(11);
    r.fill_price = s.optional_real(12);
    r.slippage_points = s.optional_real(13);
    r.sl = s.optional_real(14);
    r.tp = s.optional_real(15);
    r.result = s.text(16);
    r.reason = s.text(17);
    r.hub_ts = s.text(18);
    r.send_us = s.optional_integer(19);
    r.answered_us = s.optional_integer(20);
    r.profit = s.optional_real(21);
    r.open_id = s.optional_integer(22);
    return r;
}

// The WHERE clause of a filter and the statement that binds its values.
struct Where {
    // Empty when nothing is filtered, else begins with " WHERE ", so it can follow a FROM clause
    // directly.
    std::string sql;
    std::vector<std::string> texts;
    std::vector<std::int64_t> numbers;  // bound before the texts
};

// The time conditions must come before the text ones, because bind_where() binds all numbers
// first. `extra` has no bound value, so it must hold no placeholder. For example, from_us 100 with
// symbol "EURUSD" gives " WHERE received_us >= ? AND (master_symbol = ? OR local_symbol = ?)",
// numbers {100} and the symbol twice in texts.
Where where_of(const HistoryFilter& f, const char* extra = nullptr) {
    Where w;
    std::vector<std::string> parts;
    if (f.from_us) {
        parts.push_back("received_us >= ?");
        w.numbers.push_back(*f.from_us);
    }
    if (f.to_us) {
        // The upper end is exclusive, so two periods that share a bound do not both count the row
        // on it.
        parts.push_back("received_us < ?");
        w.numbers.push_back(*f.to_us);
    }
    if (!f.symbol.empty()) {
        parts.push_back("(master_symbol = ? OR local_symbol = ?)");
        w.texts.push_back(f.symbol);
        w.texts.push_back(f.symbol);
    }
    if (!f.result.empty()) {
        parts.push_back("result = ?");
        w.texts.push_back(f.result);
    }
    if (!f.ticket.empty()) {
        // instr() matches literally, so % and _ in a search are no wildcards. A NULL local_ticket
        // makes its half NULL, which leaves the decision to the master ticket.
        parts.push_back(
            "(instr(master_ticket, ?) > 0 OR instr(CAST(local_ticket AS TEXT), ?) > 0)");
        w.texts.push_back(f.ticket);
        w.texts.push_back(f.ticket);
    }
    if (extra) parts.emplace_back(extra);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        w.sql += i == 0 ? " WHERE " : " AND ";
        w.sql += parts[i];
    }
    return w;
}

void bind_where(Statement& s, const Where& w) {
    // SQLite numbers its parameters from 1.
    int i = 1;
    for (const auto n : w.numbers) s.bind(i++, n);
    for (const auto& t : w.texts) s.bind(i++, std::string_view(t));
}

}  // namespace

std::optional<double> median_of(std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the two middle values: 10, 20, 30, 40 gives (20 + 30) / 2 = 25.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::optional<double> percentile_of(std::vector<double>& values, double percent) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    // With 150 values and 99 percent, 148.5 rounds up to rank 149, which is index 148. The clamp
    // lifts rank 0 (percent 0) to 1, so the subtraction below cannot wrap around.
    const auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

HistoryReader::HistoryReader(std::filesystem::path path) : path_(std::move(path)) {}
HistoryReader::~HistoryReader() = default;

// A null answer is not remembered: a reader made before the database exists, or before its
// upgrade, tries again on each call and starts to answer once the file is ready.
Database* HistoryReader::db() {
    if (db_) return db_.get();
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return nullptr;
    auto db = std::make_unique<Database>(path_, false, true);
    // A database written by an older build may lack columns until its writer upgrades it.
    if (db->integer_of("PRAGMA user_version") < 2) return nullptr;
    db_ = std::move(db);
    return db_.get();
}

std::vector<HistoryRow> HistoryReader::rows(const HistoryFilter& filter) {
    std::vector<HistoryRow> out;
    Database* d = db();
    if (!d) return out;
    const Where w = where_of(filter);
    // The id breaks ties between rows received in the same microsecond, which keeps the order
    // definite when a limit cuts the list.
    std::string sql = std::string("SELECT ") + ROW_COLUMNS + " FROM copies" + w.sql +
                      " ORDER BY received_us DESC, id DESC";
    if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
    Statement s = d->prepare(sql);
    bind_where(s, w);
    while (s.step()) out.push_back(read_row(s));
    return out;
}

HistoryTotals HistoryReader::totals(const HistoryFilter& filter) {
    HistoryTotals t;
    Database* d = db();
    if (!d) return t;
    const Where w = where_of(filter);
    // A comparison yields 1 or 0, so its sum is a count. total() gives 0.0 where no value is
    // present, while avg() gives NULL, which keeps "no slippage known" apart from a mean of 0.
    Statement s = d->prepare(
        "SELECT count(*), "
        "sum(result='copied'), sum(result='failed'), sum(result='skipped'), "
        "sum(result='not_copied'), "
        "total(CASE WHEN kind='open' AND result='copied' THEN local_volume END), "
        "total(profit), avg(slippage_points) FROM copies" +
        w.sql);
    bind_where(s, w);
    if (s.step()) {
        t.rows = static_cast<std::size_t>(s.integer(0));
        t.copied = static_cast<std::size_t>(s.integer(1));
        t.failed = static_cast<std::size_t>(s.integer(2));
        t.skipped = static_cast<std::size_t>(s.integer(3));
        t.not_copied = static_cast<std::size_t>(s.integer(4));
        t.lots = s.real(5);
        t.profit = s.real(6);
        t.mean_slippage_points = s.optional_real(7);
    }
    // The percentiles need the whole list of values, hence a second query with the same filter.
    // Both helpers sort this local list in place.
    std::vector<double> latencies = latencies_ms(filter);
    t.p99_latency_ms = percentile_of(latencies, 99.0);
    t.median_latency_ms = median_of(latencies);
    return t;
}

std::vector<double> HistoryReader::latencies_ms(const HistoryFilter& filter) {
    std::vector<double> out;
    Database* d = db();
    if (!d) return out;
    // Rows without a send time are left out here, so the subtraction below has both operands. The
    // filter's limit is not applied.
    const Where w = where_of(filter, "result = 'copied' AND send_us IS NOT NULL");
    Statement s = d->prepare("SELECT send_us - received_us FROM copies" + w.sql);
    bind_where(s, w);
    while (s.step()) out.push_back(static_cast<double>(s.integer(0)) / 1000.0);
    return out;
}

std::vector<std::int64_t> HistoryReader::copy_times_us(const HistoryFilter& filter) {
    std::vector<std::int64_t> out;
    Database* d = db();
    if (!d) return out;
    const Where w = where_of(filter, "result = 'copied'");
    Statement s = d->prepare("SELECT received_us FROM copies" + w.sql + " ORDER BY received_us");
    bind_where(s, w);
    while (s.step()) out.push_back(s.integer(0));
    return out;
}

std::vector<std::string> HistoryReader::symbols() {
    std::vector<std::string> out;
    Database* d = db();
    if (!d) return out;
    // UNION drops duplicates, so a symbol found in both columns comes once, and the ORDER BY sorts
    // the merged list. SQLite accepts the alias s in the WHERE clause.
    Statement s = d->prepare(
        "SELECT master_symbol AS s FROM copies WHERE s != '' UNION "
        "SELECT local_symbol FROM copies WHERE local_symbol != '' ORDER BY 1");
    while (s.step()) out.push_back(s.text(0));
    return out;
}

std::optional<HistoryRow> HistoryReader::row(std::int64_t id) {
    Database* d = db();
    if (!d) return std::nullopt;
    Statement s = d->prepare(std::string("SELECT ") + ROW_COLUMNS + " FROM copies WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return read_row(s);
}

}  // namespace copier::history
