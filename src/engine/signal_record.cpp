/*
 * Builds a trade record from a hub frame and holds the small rules around it: result names, which
 * routes are trades, slippage and the log line. read_signal fills the record step by step and
 * returns what it has as soon as the frame's shape gives out, with unreadable members left empty.
 */
#include "engine/signal_record.h"

#include <cmath>

#include "engine/trade_events.h"

namespace copier::engine {

using json::Json;

namespace {

// A member read as a finite number (a number, or a text holding one), else nothing.
std::optional<double> number_or_none(const Json* value) {
    // Empty, unreadable and non-finite values all end as nothing, so a stored number is always
    // finite.
    if (json::is_empty(value)) return std::nullopt;
    try {
        const double number = number_value(value, "value");
        if (std::isfinite(number)) return number;
    } catch (...) {
    }
    return std::nullopt;
}

std::string text_or_empty(const Json* value) {
    if (json::is_empty(value)) return {};
    try {
        return json::text_form(*value);
    } catch (...) {
        return {};
    }
}

}  // namespace

std::string_view signal_result_name(SignalResult result) {
    switch (result) {
        case SignalResult::Pending:
            return "pending";
        case SignalResult::Copied:
            return "copied";
        case SignalResult::Failed:
            return "failed";
        case SignalResult::Skipped:
            return "skipped";
        case SignalResult::NotCopied:
            return "not_copied";
    }
    return "pending";
}

bool is_trade_route(Route route) {
    switch (route) {
        case Route::Open:
        case Route::Close:
        case Route::Modify:
        case Route::BreakEven:
        case Route::PartialClose:
            return true;
        // A new trade route has to be listed above, or it counts as no trade event.
        default:
            return false;
    }
}

SignalRecord read_signal(const Json& frame, std::string_view event, Route route,
                         WallTime received) {
    SignalRecord record;
    record.event = std::string(event);
    record.route = route;
    record.received = received;
    if (!frame.is_object()) return record;
    record.hub_ts = text_or_empty(json::member(frame, "ts"));
    const Json* payload = json::member(frame, "payload");
    // A frame without a payload is read as if it were the payload itself, with its members at the
    // top level.
    const Json& p = json::is_empty(payload) ? frame : *payload;
    if (!p.is_object()) return record;

    // An OPEN is not looked up under position_ticket, a name the other routes accept.
    const Json* master =
        route == Route::Open
            ? json::first_non_empty(p, {"ticket", "master_ticket", "id"})
            : json::first_non_empty(p, {"ticket", "position_ticket", "master_ticket", "id"});
    if (!json::is_empty(master)) {
        try {
            record.ticket_key = ticket_key(*master);
        } catch (...) {
        }
    }
    record.master_symbol = text_or_empty(json::first_non_empty(p, {"symbol", "sym"}));
    if (route == Route::Open) {
        // A side that cannot be read leaves the field empty and the remaining members are still
        // read.
        try {
            record.side = read_side(p);
        } catch (...) {
        }
        record.master_volume = number_or_none(json::first_non_empty(p, {"volume", "lot"}));
    } else if (route == Route::PartialClose) {
        record.master_volume = number_or_none(json::first_non_empty(p, {"volume", "vol", "lots"}));
    }
    if (route == Route::Open || route == Route::Modify) {
        record.sl = number_or_none(json::member(p, "sl"));
        record.tp = number_or_none(json::member(p, "tp"));
    }
    return record;
}

std::optional<double> slippage_in_points(std::string_view side, std::optional<double> request,
                                         std::optional<double> fill, std::optional<double> point) {
    // Written as a negated comparison so that a NaN point is refused along with zero and negative
    // ones.
    if (!request || !fill || !point || !(*point > 0)) return std::nullopt;
    // With a point of 0.01, a request at 1.50 and a fill at 1.52 give 2 for a BUY and -2 for a
    // SELL. Any side other than "SELL", an empty one included, is computed as a BUY.
    const double diff = side == "SELL" ? *request - *fill : *fill - *request;
    // Rounded to a hundredth of a point: the quotient of two prices carries binary noise.
    return std::round(diff / *point * 100.0) / 100.0;
}

std::string signal_not_copied_line(const SignalRecord& record) {
    return "signal_not_copied event=" + record.event + " ticket=" + record.ticket_key +
           " reason=" + record.reason;
}

}  // namespace copier::engine
