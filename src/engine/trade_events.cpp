/*
 * Turns trade event frames into values, jobs and log lines, then runs those jobs through callables
 * passed in by the caller. Reading comes first: the payload is picked out of the frame, and its
 * side, volume, levels and master ticket key are extracted. Stop levels stay in their original
 * JSON form until a job runs, so request lines show what was received and a bad level fails inside
 * the job. The run functions execute on the terminal worker, where a ticket resolution is turned
 * into a local ticket. An OPEN's outcome reaches later jobs through its shared slot.
 */
#include "engine/trade_events.h"

#include <cmath>
#include <utility>

#include "core/errors.h"
#include "engine/mapping_recovery.h"
#include "engine/text_values.h"

namespace copier::engine {

namespace {

// A level as it came: the value, or 0.0 when it is empty.
Json level_as_read(const Json& payload, std::string_view key) {
    const Json* value = json::member(payload, key);
    return json::is_empty(value) ? Json(0.0) : *value;
}

}  // namespace

// Upper-cases the text before comparing, so "long" gives "BUY". A text other than LONG or SHORT
// comes back upper-cased but otherwise unchecked, and an absent side gives an empty string.
std::string read_side(const Json& payload) {
    const Json* value = json::first_non_empty(payload, {"side", "type"});
    if (json::is_empty(value)) return {};
    if (!value->is_string()) throw ValueError("side is not a text: " + json::text_form(*value));
    std::string side = ascii_upper(value->get_ref<const std::string&>());
    if (side == "LONG") return "BUY";
    if (side == "SHORT") return "SELL";
    return side;
}

std::string_view action_prefix(TradeAction action) {
    switch (action) {
        case TradeAction::Open:
            return "open";
        case TradeAction::Close:
            return "close";
        case TradeAction::Modify:
            return "modify";
        case TradeAction::BreakEven:
            return "be";
        case TradeAction::PartialClose:
            return "partial_close";
    }
    return "trade";
}

// A frame without a payload member is treated as the payload itself. The result refers into
// `frame`, which must outlive it.
const Json& trade_payload(const Json& frame) {
    const Json* payload = json::member(frame, "payload");
    const Json& chosen = json::is_empty(payload) ? frame : *payload;
    if (!chosen.is_object()) {
        throw ValueError("trade event payload is not an object: " + json::text_form(chosen));
    }
    return chosen;
}

// An empty value counts as 0.0, while a non-empty one that is neither number nor text leaves
// `number` unset and is refused. `what` only names the field in the error.
double number_value(const Json* value, std::string_view what) {
    if (json::is_empty(value)) return 0.0;
    std::optional<double> number;
    if (value->is_number()) {
        number = value->get<double>();
    } else if (value->is_string()) {
        number = parse_double_text(value->get_ref<const std::string&>());
    }
    // A volume or a price level that is not a finite number would reach the terminal as a
    // clamp to the symbol's largest volume or as a nonsense price; refuse it here instead.
    if (!number || !std::isfinite(*number)) {
        throw ValueError(std::string(what) + " is not a number: " + json::text_form(*value));
    }
    return *number;
}

OpenEvent read_open(const Json& frame) {
    const Json& p = trade_payload(frame);
    OpenEvent ev;
    const Json* symbol = json::first_non_empty(p, {"symbol", "sym"});
    if (!json::is_empty(symbol)) ev.symbol = json::text_form(*symbol);
    ev.side = read_side(p);
    ev.volume = number_value(json::first_non_empty(p, {"volume", "lot"}), "volume");
    // The levels are not checked here; run_open_job converts them, so a malformed one still
    // appears in the request line.
    ev.sl = level_as_read(p, "sl");
    ev.tp = level_as_read(p, "tp");
    const Json* master = json::first_non_empty(p, {"ticket", "master_ticket", "id"});
    // Without a ticket the key stays empty, and such an OPEN gets no slot and stores no pair.
    if (!json::is_empty(master)) ev.ticket_key = ticket_key(*master);
    return ev;
}

Levels read_levels(const Json& payload) {
    return Levels{level_as_read(payload, "sl"), level_as_read(payload, "tp")};
}

double read_partial_close_volume(const Json& payload) {
    return number_value(json::first_non_empty(payload, {"volume", "vol", "lots"}), "volume");
}

// A fixed lot replaces the master's volume entirely and is returned as given. Otherwise 0.5 with
// multiplier 2 gives 1.0, and a zero or negative product gives 0.0.
double calc_volume(double volume, bool fixed_lot_enabled, double fixed_lot, double multiplier) {
    if (fixed_lot_enabled) return fixed_lot;
    const double scaled = volume * multiplier;
    return scaled <= 0.0 ? 0.0 : scaled;  // also turns -0.0 into 0.0
}

// Calls only the reader for the mode in use, so a failure to read the other setting cannot stop
// the trade. The 0.0 arguments stand for values the chosen mode ignores.
double calc_volume(double volume, bool fixed_lot_enabled,
                   const std::function<double()>& read_fixed_lot,
                   const std::function<double()>& read_multiplier) {
    if (fixed_lot_enabled) return calc_volume(volume, true, read_fixed_lot(), 0.0);
    return calc_volume(volume, false, 0.0, read_multiplier());
}

double calc_volume(const Settings& settings, const SettingValues& values, double volume) {
    return calc_volume(
        volume, settings.fixed_lot_enabled, [&values] { return values.fixed_lot(); },
        [&values] { return values.multiplier(); });
}

OpenJob make_open_job(const OpenEvent& event, std::string local_symbol, double scaled_volume,
                      std::int64_t magic) {
    OpenJob job;
    job.symbol = std::move(local_symbol);
    job.side = event.side == "SELL" ? "SELL" : "BUY";
    job.volume = scaled_volume;
    job.sl = event.sl;
    job.tp = event.tp;
    job.magic = magic;
    // The comment and the magic are what a later search uses to find this position when no pair
    // holds the master ticket.
    job.comment = copy_comment(event.ticket_key);
    return job;
}

std::string open_request_line(const OpenEvent& event, double scaled_volume) {
    return "open req symbol=" + event.symbol + " side=" + event.side +
           " vol=" + json::format_double(scaled_volume) + " sl=" + json::text_form(event.sl) +
           " tp=" + json::text_form(event.tp);
}

// The ticket may not be known yet: for a pending OPEN of master ticket 512 the line reads "close
// req ticket=pending master_ticket=512".
std::string close_request_line(const TicketResolution& ticket) {
    return "close req ticket=" + ticket.text();
}

std::string modify_request_line(const TicketResolution& ticket, const Levels& levels) {
    return "modify req ticket=" + ticket.text() + " sl=" + json::text_form(levels.sl) +
           " tp=" + json::text_form(levels.tp);
}

std::string be_request_line(const TicketResolution& ticket) {
    return "be req ticket=" + ticket.text();
}

std::string partial_close_request_line(const TicketResolution& ticket, double scaled_volume) {
    return "partial_close req ticket=" + ticket.text() +
           " vol=" + json::format_double(scaled_volume);
}

std::string ok_line(TradeAction action, SlaveTicket ticket, std::optional<double> volume) {
    // The text form of the record the terminal's library would answer.
    Json record = Json::object();
    record["ticket"] = ticket;
    if (volume) record["volume"] = *volume;
    return std::string(action_prefix(action)) + " ok: " + json::text_form(record);
}

// For example, BreakEven with "missing ticket" gives "be failed: missing ticket".
std::string failed_line(TradeAction action, std::string_view message) {
    return std::string(action_prefix(action)) + " failed: " + std::string(message);
}

std::string missing_ticket_line(TradeAction action) {
    return failed_line(action, "missing ticket");
}

// An OPEN without a key can never count as a duplicate. Pending OPENs are checked before stored
// pairs, as in ticket resolution; a pair 512 to 907 gives "open_duplicate_skipped ticket=512
// slave=907".
std::optional<std::string> open_duplicate_line(const std::string& key, const TicketMapping& mapping,
                                               const PendingOpens& pending) {
    if (key.empty()) return std::nullopt;
    std::string slave;
    if (pending.find(key)) {
        slave = "pending";
    } else if (const auto ticket = mapping.find(key)) {
        slave = std::to_string(*ticket);
    } else {
        return std::nullopt;
    }
    return "open_duplicate_skipped ticket=" + key + " slave=" + slave;
}

// Ticket 0 means no position was opened, so no pair is made for it.
std::optional<std::pair<std::string, SlaveTicket>> open_pair_to_store(const std::string& key,
                                                                      SlaveTicket ticket) {
    if (key.empty() || ticket == 0) return std::nullopt;
    return std::make_pair(key, ticket);
}

// The levels are converted inside the try block so that a bad one also marks the slot as failed.
// The slot is null for an OPEN without a key. The exception is rethrown so that the caller still
// learns of the failure.
SlaveTicket run_open_job(const OpenJob& job, const std::shared_ptr<PendingOpenSlot>& slot,
                         const OpenMarketFn& open_market) {
    try {
        const double sl = number_value(&job.sl, "sl");
        const double tp = number_value(&job.tp, "tp");
        const SlaveTicket ticket =
            open_market(job.symbol, job.side, job.volume, sl, tp, job.magic, job.comment);
        if (slot) slot->fulfil(ticket);
        return ticket;
    } catch (...) {
        // Later events for this master ticket must not act on a position that was never opened.
        if (slot) slot->fail();
        throw;
    }
}

// Must run as a job, after the OPEN it may depend on, because take() reads that OPEN's slot. If
// take() throws, the terminal is not called. The local ticket is returned because it may have been
// unknown until now.
SlaveTicket run_close_job(const TicketResolution& ticket, const TicketFn& close_position) {
    const SlaveTicket local = ticket.take();
    close_position(local);
    return local;
}

SlaveTicket run_modify_job(const TicketResolution& ticket, const Levels& levels,
                           const ModifyFn& modify_sltp) {
    const SlaveTicket local = ticket.take();
    // Both levels are converted before the terminal call, so a malformed one throws with the
    // position untouched. An empty level is sent as 0.0.
    const double sl = number_value(&levels.sl, "sl");
    const double tp = number_value(&levels.tp, "tp");
    modify_sltp(local, sl, tp);
    return local;
}

SlaveTicket run_be_job(const TicketResolution& ticket, const TicketFn& set_break_even) {
    const SlaveTicket local = ticket.take();
    set_break_even(local);
    return local;
}

// The volume is passed on unchanged, so any scaling has to happen before the job is created.
SlaveTicket run_partial_close_job(const TicketResolution& ticket, double volume,
                                  const PartialCloseFn& partial_close) {
    const SlaveTicket local = ticket.take();
    partial_close(local, volume);
    return local;
}

}  // namespace copier::engine
