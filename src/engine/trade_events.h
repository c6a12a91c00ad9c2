#pragma once
// Trade replication without widgets: reading OPEN, CLOSE, MODIFY, BE and PARTIAL_CLOSE frames,
// the volume scaling, the request and result log lines, and the bodies of the terminal jobs.
//
// Each handler runs on the engine thread (Trades, trades.cpp), the job bodies on the terminal
// worker:
//
//   OPEN:  ev = read_open(msg);
//          a duplicate of a copied or pending master ticket -> log warning, stop;
//          vol = calc_volume(...); the copy rules plan the local symbol and may skip or cap;
//          job = make_open_job(ev, plan.local_symbol, vol, magic);
//          log info open_request_line(ev, vol);
//          slot = pending.begin(ev.ticket_key);
//          submit [job, slot] { return run_open_job(job, slot, open_market); }
//          completion: ok  -> log info ok_line(Open, ticket);
//                             if (auto pair = open_pair_to_store(ev.ticket_key, ticket))
//                                 store it (mapping and its writer)
//                                 (a failure here: "mapping_store_failed" with trace);
//                             pending.finish(ev.ticket_key, slot)
//                      err -> log error failed_line(Open, message); pending.finish(...)
//   CLOSE: res = resolve_trade_ticket(trade_payload(msg), mapping, pending, not_copied, search);
//          missing -> log error missing_ticket_line(Close), stop;
//          log info close_request_line(res); submit [res] { return run_close_job(res, ...); }
//          completion: ok_line / failed_line with TradeAction::Close.
//   MODIFY, BE, PARTIAL_CLOSE alike. A ticket taken from a pending OPEN that failed or gave 0
//   makes the job fail with "missing ticket", logged as "{event} failed: missing ticket"; a
//   ticket no pair holds acts only on the copy tagged with it (no_copy_text() when there is
//   none), and one whose OPEN was not copied acts on nothing. Each exit's job reads its position
//   first (trades.cpp): one that is gone is not acted on. PARTIAL_CLOSE decides its volume in
//   the job, from the master's share and the copy's volume as it stands.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "engine/settings.h"
#include "engine/settings_checks.h"
#include "engine/ticket_mapping.h"

namespace copier::engine {

using json::Json;

enum class TradeAction { Open, Close, Modify, BreakEven, PartialClose };

// The prefix of the action's log lines: open, close, modify, be, partial_close.
std::string_view action_prefix(TradeAction action);

// The payload of a trade event: the frame's `payload` when it is not empty, else the frame.
// Throws ValueError when that is not an object.
const Json& trade_payload(const Json& frame);

// A frame value as a double: a number, or a text holding a decimal number; empty values are
// 0.0. Throws ValueError "{what} is not a number: {value}" for anything else, non-finite
// numbers included.
double number_value(const Json* value, std::string_view what);

// The side of a trade payload (`side` / `type`) upper-cased, LONG -> BUY, SHORT -> SELL; ""
// when empty. Throws ValueError when it is not a text.
std::string read_side(const Json& payload);

// An OPEN as read on the engine thread.
struct OpenEvent {
    std::string symbol;      // text form of `symbol` / `sym`; "" when empty
    std::string side;        // `side` / `type` upper-cased, LONG -> BUY, SHORT -> SELL; may be ""
    double volume = 0.0;     // `volume` / `lot`, not yet scaled
    Json sl = 0.0;           // `sl` as it came (0.0 when empty); converted inside the job
    Json tp = 0.0;           // `tp` likewise
    std::string ticket_key;  // of `ticket` / `master_ticket` / `id`; "" when all are empty
};

// Throws ValueError for a payload that is not an object, a side that is neither empty nor
// text, or a volume that is not a number.
OpenEvent read_open(const Json& frame);

// MODIFY's levels as they came, 0.0 when empty; converted inside the job.
struct Levels {
    Json sl = 0.0;
    Json tp = 0.0;
};
Levels read_levels(const Json& payload);

// PARTIAL_CLOSE's volume (`volume` / `vol` / `lots`) as a number, not yet scaled. Throws
// ValueError when it is not a number.
double read_partial_close_volume(const Json& payload);

// The volume to trade: the fixed lot when it is on (as it is, even negative), else volume times
// multiplier, raised to 0.0 when below it.
double calc_volume(double volume, bool fixed_lot_enabled, double fixed_lot, double multiplier);

// Same, reading only the setting that applies, so that a bad entry in the unused field does not
// fail the event.
double calc_volume(double volume, bool fixed_lot_enabled,
                   const std::function<double()>& read_fixed_lot,
                   const std::function<double()>& read_multiplier);

// Same, with the settings (fixed_lot_enabled) and their values (fixed lot, multiplier).
double calc_volume(const Settings& settings, const SettingValues& values, double volume);

// Everything an OPEN job needs, captured on the engine thread.
struct OpenJob {
    std::string symbol;  // the local symbol, as the copy rules made it (prefix and suffix added)
    std::string side;    // "BUY" or "SELL"
    double volume = 0.0;
    Json sl = 0.0;
    Json tp = 0.0;
    std::int64_t magic = 0;
    std::string comment;  // the order's comment, naming the master ticket where it can
};

// The job for an OPEN on `local_symbol`: the side executed is BUY unless the event said SELL.
OpenJob make_open_job(const OpenEvent& event, std::string local_symbol, double scaled_volume,
                      std::int64_t magic);

// Request lines, numbers in their log text form:
// "open req symbol={symbol} side={side} vol={volume} sl={sl} tp={tp}"
std::string open_request_line(const OpenEvent& event, double scaled_volume);
// "close req ticket={ticket}"
std::string close_request_line(const TicketResolution& ticket);
// "modify req ticket={ticket} sl={sl} tp={tp}"
std::string modify_request_line(const TicketResolution& ticket, const Levels& levels);
// "be req ticket={ticket}"
std::string be_request_line(const TicketResolution& ticket);
// "partial_close req ticket={ticket} vol={volume}"
std::string partial_close_request_line(const TicketResolution& ticket, double scaled_volume);

// "{prefix} ok: {'ticket': 907}", with the volume a partial close closed:
// "{prefix} ok: {'ticket': 907, 'volume': 0.5}".
std::string ok_line(TradeAction action, SlaveTicket ticket,
                    std::optional<double> volume = std::nullopt);
// "{prefix} failed: {message}"
std::string failed_line(TradeAction action, std::string_view message);
// "{prefix} failed: missing ticket"
std::string missing_ticket_line(TradeAction action);

// An OPEN whose master ticket was already copied, or is being copied, must not open a second
// position (a hub that resends after a reconnect, a replayed script). Answers the warning
// "open_duplicate_skipped ticket={key} slave={slave ticket, or pending}" for such an OPEN, and
// nothing when it is to be copied; an OPEN without a ticket key cannot be matched and is copied.
std::optional<std::string> open_duplicate_line(const std::string& key, const TicketMapping& mapping,
                                               const PendingOpens& pending);

// The pair an OPEN that went through stores: its key and its ticket; nullopt when the key is
// empty or the ticket is 0.
std::optional<std::pair<std::string, SlaveTicket>> open_pair_to_store(const std::string& key,
                                                                      SlaveTicket ticket);

// Terminal operations as the jobs call them; Trades binds the adapter and the logger.
using OpenMarketFn = std::function<SlaveTicket(const std::string& symbol, const std::string& side,
                                               double volume, double sl, double tp,
                                               std::int64_t magic, const std::string& comment)>;
using TicketFn = std::function<void(SlaveTicket ticket)>;
using ModifyFn = std::function<void(SlaveTicket ticket, double sl, double tp)>;
using PartialCloseFn = std::function<void(SlaveTicket ticket, double volume)>;

// Job bodies, run on the terminal worker. Each answers the ticket it acted on or throws; the
// worker turns a failure into a failed result with its message.
//
// The OPEN job converts its levels, calls open_market and answers the new ticket. It fills `slot`
// (when given) on every path: the ticket, or failure when anything threw.
SlaveTicket run_open_job(const OpenJob& job, const std::shared_ptr<PendingOpenSlot>& slot,
                         const OpenMarketFn& open_market);
SlaveTicket run_close_job(const TicketResolution& ticket, const TicketFn& close_position);
// The levels are converted here, so a level that is not a number fails the job.
SlaveTicket run_modify_job(const TicketResolution& ticket, const Levels& levels,
                           const ModifyFn& modify_sltp);
SlaveTicket run_be_job(const TicketResolution& ticket, const TicketFn& set_break_even);
SlaveTicket run_partial_close_job(const TicketResolution& ticket, double volume,
                                  const PartialCloseFn& partial_close);

}  // namespace copier::engine
