#pragma once
// One stored trade event: a SignalRecord as the history keeps it. Times are microseconds since
// 1970 (UTC); a value the record did not have is absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/signal_record.h"

namespace copier::history {

struct HistoryRow {
    std::int64_t id = 0;  // the row's number in the store (0 before it is stored)
    std::int64_t received_us = 0;
    std::string event;  // as received ("OPEN", "TRADE_CLOSE", ...)
    std::string kind;   // "open", "close", "modify", "be", "partial_close"
    std::string master_ticket;
    std::optional<std::int64_t> local_ticket;
    std::string master_symbol;
    std::string local_symbol;
    std::string side;
    std::optional<double> master_volume;
    std::optional<double> local_volume;
    std::optional<double> request_price;
    std::optional<double> fill_price;
    std::optional<double> slippage_points;
    std::optional<double> sl;
    std::optional<double> tp;
    std::string result;  // "copied", "failed", "skipped", "not_copied"
    std::string reason;
    std::optional<double> profit;
    std::string hub_ts;
    std::optional<std::int64_t> send_us;      // the terminal job started (order_send called)
    std::optional<std::int64_t> answered_us;  // the terminal job ended
    // The open this row acts on (a close, a partial close, a modify, a BE), found by its local
    // ticket among the stored opens; absent when none was stored.
    std::optional<std::int64_t> open_id;

    // Frame received to order_send called, in milliseconds.
    std::optional<double> latency_ms() const;
    bool operator==(const HistoryRow&) const = default;
};

// "open", "close", "modify", "be", "partial_close" ("" for a route that carries no trade).
std::string_view kind_name(engine::Route route);

std::int64_t to_micros(engine::WallTime time);

HistoryRow history_row(const engine::SignalRecord& record);

// "2026-01-05T10:00:00.123Z" (UTC, milliseconds).
std::string iso_utc(std::int64_t micros);

}  // namespace copier::history
