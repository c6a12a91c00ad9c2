#pragma once
// One record per trade event the hub sent (OPEN, CLOSE, MODIFY, BE, PARTIAL_CLOSE and their
// other names): what it asked for, what the copier did with it, and the times that make its
// latency. The engine fills it as the event goes through the gates, its handler and the
// terminal job, and hands it over twice: when the event was handed to the terminal (pending) and
// once it has its result. The window lists records, the counters count final ones, and the
// history store keeps them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "engine/hub_events.h"
#include "engine/ticket_mapping.h"

namespace copier::engine {

enum class SignalResult {
    Pending,    // handed to the terminal, no answer yet
    Copied,     // the terminal did it
    Failed,     // the handler or the terminal failed; `reason` says why
    Skipped,    // the copier chose not to copy it (a duplicate OPEN, a rule); `reason` has the code
    NotCopied,  // a gate stopped it (execution off, not authenticated, MT5 not connected)
};

// "pending", "copied", "failed", "skipped", "not_copied".
std::string_view signal_result_name(SignalResult result);

using WallTime = std::chrono::system_clock::time_point;

struct SignalRecord {
    std::uint64_t id = 0;  // unique within the process, in arrival order
    std::string event;     // upper-cased name as received ("OPEN", "TRADE_CLOSE", "BE", ...)
    Route route = Route::Open;
    std::string ticket_key;  // the master ticket, "" when the frame named none
    std::string master_symbol;
    std::string local_symbol;  // the symbol sent to the terminal (OPEN)
    std::string side;          // "BUY" / "SELL" (OPEN)
    std::optional<double> master_volume;
    std::optional<double> local_volume;
    std::optional<double> sl;
    std::optional<double> tp;
    std::optional<double> request_price;  // the price the request was sent at
    std::optional<double> fill_price;     // the price the terminal filled at
    // (fill - request) / point for a BUY, (request - fill) / point for a SELL: positive when the
    // fill was worse than the price asked for.
    std::optional<double> slippage_points;
    // A close or partial close: the result of its deal from the terminal's deal history.
    std::optional<double> profit;
    std::optional<SlaveTicket> local_ticket;

    SignalResult result = SignalResult::Pending;
    // Failed: the failure's text. Skipped: the code ("duplicate", a rule's code), then a blank
    // and the detail when there is one. NotCopied: the gate's code (see failed_gate).
    std::string reason;

    std::string hub_ts;  // the frame's `ts` as sent, "" when absent
    WallTime received{};
    std::optional<WallTime> send_called;  // the terminal job started
    std::optional<WallTime> answered;     // the terminal job ended

    bool final() const { return result != SignalResult::Pending; }
    bool operator==(const SignalRecord&) const = default;
};

// True for the routes that carry a trade event.
bool is_trade_route(Route route);

// The record of a trade frame as far as the frame tells it: event, route, master ticket, symbol,
// side, volume, levels and `ts`. Never throws: a member it cannot read is left empty (the
// handler reports the frame's faults).
SignalRecord read_signal(const json::Json& frame, std::string_view event, Route route,
                         WallTime received);

// Slippage in points by side (see SignalRecord::slippage_points); nothing without both prices
// and a positive point.
std::optional<double> slippage_in_points(std::string_view side, std::optional<double> request,
                                         std::optional<double> fill, std::optional<double> point);

// "signal_not_copied event={event} ticket={key} reason={reason}"
std::string signal_not_copied_line(const SignalRecord& record);

}  // namespace copier::engine
