/*
 * Converts the engine's record of a signal into the row the history stores, and stored times back
 * into text. Times become whole microseconds, and the route and the result become the words that
 * the queries compare. history_row() leaves id and open_id unset, since both depend on what the
 * database already holds.
 */
#include "history/history_row.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace copier::history {

std::optional<double> HistoryRow::latency_ms() const {
    if (!send_us) return std::nullopt;
    // HistoryReader::latencies_ms() computes the same difference in SQL, so the two must change
    // together.
    return static_cast<double>(*send_us - received_us) / 1000.0;
}

// These words are stored and matched literally, such as 'open' in the totals and in the search for
// a close's open. Renaming one would cut off the rows already written.
std::string_view kind_name(engine::Route route) {
    switch (route) {
        case engine::Route::Open:
            return "open";
        case engine::Route::Close:
            return "close";
        case engine::Route::Modify:
            return "modify";
        case engine::Route::BreakEven:
            return "be";
        case engine::Route::PartialClose:
            return "partial_close";
        default:
            return "";
    }
}

std::int64_t to_micros(engine::WallTime time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

HistoryRow history_row(const engine::SignalRecord& record) {
    HistoryRow row;
    row.received_us = to_micros(record.received);
    row.event = record.event;
    row.kind = std::string(kind_name(record.route));
    row.master_ticket = record.ticket_key;
    if (record.local_ticket) row.local_ticket = static_cast<std::int64_t>(*record.local_ticket);
    row.master_symbol = record.master_symbol;
    row.local_symbol = record.local_symbol;
    row.side = record.side;
    row.master_volume = record.master_volume;
    row.local_volume = record.local_volume;
    row.request_price = record.request_price;
    row.fill_price = record.fill_price;
    row.slippage_points = record.slippage_points;
    row.sl = record.sl;
    row.tp = record.tp;
    row.result = std::string(engine::signal_result_name(record.result));
    row.reason = record.reason;
    row.profit = record.profit;
    row.hub_ts = record.hub_ts;
    if (record.send_called) row.send_us = to_micros(*record.send_called);
    if (record.answered) row.answered_us = to_micros(*record.answered);
    return row;
}

std::string iso_utc(std::int64_t micros) {
    std::int64_t seconds = micros / 1000000;
    std::int64_t rest = micros % 1000000;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1 the
    // borrow gives second -1 and rest 999999, printed as 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 1000000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order; both fill the caller's struct
    // instead of a shared buffer.
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[80];
    // Milliseconds are cut, not rounded: a rest of 123999 prints as .123.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(rest / 1000));
    return text;
}

}  // namespace copier::history
