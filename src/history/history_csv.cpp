/*
 * Exports the history database as CSV and turns a day into the microsecond bound that limits the
 * export. export_history_csv reads the rows, reverses them, has write_csv build the whole text in
 * memory and then writes the file in one step. Missing values become empty fields, so that a
 * reader can tell them from zero.
 */
#include "history/history_csv.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/atomic_file.h"
#include "history/history_query.h"

namespace copier::history {

namespace {

std::string number(const std::optional<double>& value) {
    if (!value) return {};
    char text[64];
    // to_chars ignores the locale, so the decimal sign is a point and cannot clash with the comma
    // separator. It gives the shortest text that reads back as the same double, well within 64
    // characters, so the error code is not checked.
    const auto r = std::to_chars(text, text + sizeof text, *value);
    return std::string(text, r.ptr);
}

std::string whole(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

std::string time_of(const std::optional<std::int64_t>& micros) {
    return micros ? iso_utc(*micros) : std::string();
}

// Quotes only where a comma, a quote or a line break would split the field, and doubles inner
// quotes: a"b,c becomes "a""b,c".
std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so January and February belong to the year before and the leap
    // day falls last.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, counted from March: 0 for March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives era 4 and
    // doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::string csv_header() {
    // These 24 names must keep the order of the fields in csv_line, since nothing else ties a
    // value to its column.
    return "id,received_utc,event,kind,master_ticket,local_ticket,master_symbol,local_symbol,"
           "side,master_volume,local_volume,request_price,fill_price,slippage_points,sl,tp,"
           "result,reason,profit,hub_ts,order_send_utc,answered_utc,latency_ms,open_id";
}

std::string csv_line(const HistoryRow& r) {
    const std::string fields[] = {std::to_string(r.id),   iso_utc(r.received_us),
                                  field(r.event),         field(r.kind),
                                  field(r.master_ticket), whole(r.local_ticket),
                                  field(r.master_symbol), field(r.local_symbol),
                                  field(r.side),          number(r.master_volume),
                                  number(r.local_volume), number(r.request_price),
                                  number(r.fill_price),   number(r.slippage_points),
                                  number(r.sl),           number(r.tp),
                                  field(r.result),        field(r.reason),
                                  number(r.profit),       field(r.hub_ts),
                                  time_of(r.send_us),     time_of(r.answered_us),
                                  number(r.latency_ms()), whole(r.open_id)};
    std::string line;
    for (const std::string& f : fields) {
        // An empty field still gets its comma, which keeps later values in their columns.
        if (!line.empty() || &f != &fields[0]) line += ',';
        line += f;
    }
    return line;
}

void write_csv(std::ostream& out, const std::vector<HistoryRow>& rows) {
    out << csv_header() << '\n';
    for (const HistoryRow& r : rows) out << csv_line(r) << '\n';
}

std::size_t export_history_csv(const std::filesystem::path& database,
                               const std::filesystem::path& file,
                               std::optional<std::int64_t> since_us) {
    std::error_code ec;
    // With the error code, a path that cannot be examined ends in this same message and not in a
    // filesystem exception.
    if (!std::filesystem::exists(database, ec)) {
        throw std::runtime_error("no history at " + database.string());
    }
    HistoryReader reader(database);
    HistoryFilter filter;
    filter.from_us = since_us;
    std::vector<HistoryRow> rows = reader.rows(filter);
    std::reverse(rows.begin(), rows.end());
    // Nothing reaches `file` until all rows are read and formatted, so a failure before then
    // leaves an earlier export as it was.
    std::ostringstream text;
    write_csv(text, rows);
    files::write_file_atomic(file, text.str());
    return rows.size();
}

std::optional<std::int64_t> parse_day_utc(const std::string& text) {
    // The length test comes first and keeps every index used below in range.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            // Only plain digits pass, so signs and spaces are refused.
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
    static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 does not.
    const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    const int last = *m == 2 ? (leap ? 29 : 28) : month_days[*m - 1];
    if (*d > last) return std::nullopt;
    // Midnight UTC in microseconds; 1970-01-02 gives 86400000000, which needs the 64-bit factors.
    return days_from_civil(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d)) * 86400LL *
           1000000LL;
}

}  // namespace copier::history
