// The trade handlers: each reads its frame, logs its request, submits one job to the terminal
// worker and, when the job has run, logs the outcome on the engine thread (an OPEN also stores
// its pair). The flow of each handler is described in trade_events.h.

#include <utility>

#include "core/errors.h"
#include "core/utils.h"
#include "engine/copy_engine.h"
#include "engine/mapping_recovery.h"
#include "mt5/mt5_adapter.h"

namespace copier::engine {

using json::Json;

double CopyEngine::calc_volume(double volume) const {
    return _calc_volume(
        volume, settings_.fixed_lot_enabled,
        [this] { return entry_number(settings_.fixed_lot, "fixed_lot"); },
        [this] { return entry_number(settings_.multiplier, "multiplier"); });
}

void CopyEngine::submit_trade_job(TradeAction action, TerminalJob job) {
    submit_job(std::move(job), [this, action](const WorkResult& result) {
        if (result.is_ok()) {
            log_->info(ok_line(action, result.value));
        } else {
            log_->error(failed_line(action, result.message));
        }
    });
}

void CopyEngine::handle_open(const Json& msg) {
    const OpenEvent event = read_open(msg);
    if (auto duplicate = open_duplicate_line(event.ticket_key, mapping_, pending_opens_)) {
        log_->warning(*duplicate);
        return;
    }
    const double volume = calc_volume(event.volume);
    const std::int64_t magic = entry_whole_number(settings_.magic, "magic");
    const OpenJob job =
        make_open_job(event, volume, magic, settings_.sym_prefix, settings_.sym_suffix);
    log_->info(open_request_line(event, volume));

    const std::string key = event.ticket_key;
    std::shared_ptr<PendingOpenSlot> slot = pending_opens_.begin(key);
    OpenMarketFn open_market = [log = log_](const std::string& symbol, const std::string& side,
                                            double vol, double sl, double tp, std::int64_t mg,
                                            const std::string& prefix, const std::string& suffix,
                                            const std::string& comment) {
        return static_cast<SlaveTicket>(
            mt5::open_market(symbol, side, vol, sl, tp, mg, prefix, suffix, log, comment));
    };
    try {
        submit_job(
            [job, slot, open_market] { return WorkResult::ok(run_open_job(job, slot, open_market)); },
            [this, key, slot](const WorkResult& result) {
                if (result.is_ok()) {
                    log_->info(ok_line(TradeAction::Open, result.value));
                    try {
                        if (auto pair = open_pair_to_store(key, result.value)) {
                            store_mapping_pair(pair->first, pair->second);
                        }
                    } catch (...) {
                        log_->exception("mapping_store_failed", std::current_exception());
                    }
                } else {
                    log_->error(failed_line(TradeAction::Open, result.message));
                }
                pending_opens_.finish(key, slot);
            });
    } catch (...) {
        pending_opens_.finish(key, slot);
        throw;
    }
}

std::optional<TicketResolution> CopyEngine::resolve_or_report(const Json& payload,
                                                              TradeAction action) {
    // A ticket no pair holds is acted on only when its position carries the configured magic
    // (checked in the job, against the magic of this moment).
    const DirectTicketCheck direct{
        [magic = settings_.magic] { return entry_whole_number(magic, "magic"); },
        [](SlaveTicket t) { return mt5::position_magic_of(t); }};
    TicketResolution ticket = resolve_trade_ticket(payload, mapping_, pending_opens_, direct);
    if (ticket.missing()) {
        log_->error(missing_ticket_line(action));
        return std::nullopt;
    }
    return ticket;
}

void CopyEngine::handle_close(const Json& msg) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::Close);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    log_->info(close_request_line(ticket));
    submit_trade_job(TradeAction::Close, [ticket, log = log_] {
        return WorkResult::ok(
            run_close_job(ticket, [&log](SlaveTicket t) { mt5::close_position(t, log); }));
    });
}

void CopyEngine::handle_modify(const Json& msg) {
    const Json& payload = trade_payload(msg);
    const std::optional<TicketResolution> resolved =
        resolve_or_report(payload, TradeAction::Modify);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    const Levels levels = read_levels(payload);
    log_->info(modify_request_line(ticket, levels));
    submit_trade_job(TradeAction::Modify, [ticket, levels, log = log_] {
        return WorkResult::ok(run_modify_job(
            ticket, levels,
            [&log](SlaveTicket t, double sl, double tp) { mt5::modify_sltp(t, sl, tp, log); }));
    });
}

void CopyEngine::handle_be(const Json& msg) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::BreakEven);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    log_->info(be_request_line(ticket));
    submit_trade_job(TradeAction::BreakEven, [ticket, log = log_] {
        return WorkResult::ok(
            run_be_job(ticket, [&log](SlaveTicket t) { mt5::set_break_even(t, log); }));
    });
}

void CopyEngine::handle_partial_close(const Json& msg) {
    const Json& payload = trade_payload(msg);
    const std::optional<TicketResolution> resolved =
        resolve_or_report(payload, TradeAction::PartialClose);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    const double volume = calc_volume(read_partial_close_volume(payload));
    log_->info(partial_close_request_line(ticket, volume));
    submit_trade_job(TradeAction::PartialClose, [ticket, volume, log = log_] {
        return WorkResult::ok(run_partial_close_job(
            ticket, volume, [&log](SlaveTicket t, double v) { mt5::partial_close(t, v, log); }));
    });
}

void CopyEngine::store_mapping_pair(const std::string& key, SlaveTicket ticket) {
    mapping_.store(key, ticket);
    mapping_writer_->store(key, ticket);
}

void CopyEngine::do_reset_mapping() {
    // A reset that ends a block for another account lets copying go on.
    const bool reopened = mapping_generation_->on_reset(mapping_, utils::utc_iso());
    mapping_.clear();
    mapping_writer_->clear();
    if (reopened) connected_mt5_ = true;
    log_->info("mapping_reset");
}

}  // namespace copier::engine
