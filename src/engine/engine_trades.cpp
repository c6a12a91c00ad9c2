// The trade handlers: each reads its frame, logs its request, submits one job to the terminal
// worker and, when the job has run, logs the outcome on the engine thread (an OPEN also stores
// its pair). The flow of each handler is described in trade_events.h. Each trade event's
// SignalRecord follows it: finished here for a skip or a failure before the terminal, else in
// the job's completion.

#include <utility>

#include "core/errors.h"
#include "core/utils.h"
#include "engine/copy_engine.h"
#include "engine/mapping_recovery.h"
#include "mt5/mt5_adapter.h"

namespace copier::engine {

using json::Json;

namespace {

Json fill_detail(const mt5::OpenFill& fill) {
    Json detail = Json::object();
    if (fill.request_price) detail["request_price"] = *fill.request_price;
    if (fill.fill_price) detail["fill_price"] = *fill.fill_price;
    if (fill.point) detail["point"] = *fill.point;
    return detail;
}

// On the terminal worker, after a close went through: the profit of its deal, read from the
// terminal's deal history (nothing when the terminal keeps none).
WorkResult with_closing_profit(WorkResult result) {
    const Json* ticket = json::member(result.value, "ticket");
    if (ticket == nullptr || !ticket->is_number_integer()) return result;
    if (const auto profit = mt5::closing_profit(ticket->get<SlaveTicket>())) {
        result.detail = Json{{"profit", *profit}};
    }
    return result;
}

}  // namespace

double CopyEngine::calc_volume(double volume) const {
    return _calc_volume(
        volume, settings_.fixed_lot_enabled,
        [this] { return entry_number(settings_.fixed_lot, "fixed_lot"); },
        [this] { return entry_number(settings_.multiplier, "multiplier"); });
}

void CopyEngine::show_signal(const SignalRecord& record) {
    view_.add_signal(record);
}

void CopyEngine::finish_signal(SignalRecord record) {
    switch (record.result) {
        case SignalResult::Copied:
            ++signals_copied_;
            break;
        case SignalResult::Failed:
            ++signals_failed_;
            break;
        case SignalResult::Skipped:
            ++signals_skipped_;
            break;
        case SignalResult::NotCopied:
            ++signals_not_copied_;
            break;
        case SignalResult::Pending:
            break;
    }
    if (options_.on_signal_done) {
        try {
            options_.on_signal_done(record);
        } catch (...) {
            log_->error("signal_record_failed: " + failure_message(std::current_exception()));
        }
    }
    view_.add_signal(std::move(record));
}

void CopyEngine::take_job_result(SignalRecord& record, const WorkResult& result) {
    record.send_called = result.started;
    record.answered = result.ended;
    if (result.detail.is_object()) {
        const auto number = [&](const char* key) -> std::optional<double> {
            const Json* v = json::member(result.detail, key);
            if (v == nullptr || !v->is_number()) return std::nullopt;
            return v->get<double>();
        };
        if (auto p = number("request_price")) record.request_price = p;
        if (auto p = number("fill_price")) record.fill_price = p;
        if (auto p = number("profit")) record.profit = p;
        record.slippage_points = slippage_in_points(record.side, record.request_price,
                                                    record.fill_price, number("point"));
    }
    if (result.is_ok()) {
        record.result = SignalResult::Copied;
        const Json* ticket = json::member(result.value, "ticket");
        if (ticket != nullptr && ticket->is_number_unsigned()) {
            record.local_ticket = ticket->get<SlaveTicket>();
        } else if (ticket != nullptr && ticket->is_number_integer() &&
                   ticket->get<std::int64_t>() > 0) {
            record.local_ticket = static_cast<SlaveTicket>(ticket->get<std::int64_t>());
        }
    } else {
        record.result = SignalResult::Failed;
        record.reason = result.message;
    }
}

void CopyEngine::handle_trade(const Json& msg, SignalRecord record) {
    try {
        switch (record.route) {
            case Route::Open:
                handle_open(msg, record);
                break;
            case Route::Close:
                handle_close(msg, record);
                break;
            case Route::Modify:
                handle_modify(msg, record);
                break;
            case Route::BreakEven:
                handle_be(msg, record);
                break;
            case Route::PartialClose:
                handle_partial_close(msg, record);
                break;
            default:
                return;
        }
    } catch (...) {
        // The frame's own fault ("pump_failed" in the log): the signal failed, unless the
        // handler had given it its result already.
        if (record.final()) throw;
        record.result = SignalResult::Failed;
        record.reason = failure_message(std::current_exception());
        finish_signal(std::move(record));
        throw;
    }
}

void CopyEngine::submit_trade_job(TradeAction action, TerminalJob job, SignalRecord& record) {
    submit_job(std::move(job), [this, action, record](const WorkResult& result) mutable {
        if (result.is_ok()) {
            log_->info(ok_line(action, result.value));
        } else {
            log_->error(failed_line(action, result.message));
        }
        take_job_result(record, result);
        finish_signal(std::move(record));
    });
    show_signal(record);
}

void CopyEngine::handle_open(const Json& msg, SignalRecord& record) {
    const OpenEvent event = read_open(msg);
    if (auto duplicate = open_duplicate_line(event.ticket_key, mapping_, pending_opens_)) {
        log_->warning(*duplicate);
        record.result = SignalResult::Skipped;
        record.reason = "duplicate";
        finish_signal(record);
        return;
    }
    // The copy rules (engine_rules.cpp): a skip finishes the record here, a cap cuts the volume.
    const std::optional<OpenPlan> plan =
        plan_open_rules(msg, event, calc_volume(event.volume), record);
    if (!plan) return;
    const double volume = plan->volume;
    const std::int64_t magic = entry_whole_number(settings_.magic, "magic");
    OpenJob job = make_open_job(event, volume, magic, settings_.sym_prefix, settings_.sym_suffix);
    if (plan->mapped) {
        job.symbol = plan->local_symbol;  // a mapped name is used as it is
        job.prefix.clear();
        job.suffix.clear();
    }
    std::function<std::optional<OpenSkip>()> terminal_check = terminal_check_for(*plan);
    log_->info(open_request_line(event, volume));
    record.local_symbol = mt5::_symbol_fix(job.symbol, job.prefix, job.suffix);
    record.local_volume = volume;

    const std::string key = event.ticket_key;
    std::shared_ptr<PendingOpenSlot> slot = pending_opens_.begin(key);
    try {
        submit_job(
            rules_checked_open_job(
                terminal_check, slot,
                [job, slot, log = log_] {
                    // The prices travel beside the job's value: its log line stays
                    // {'ticket': n}.
                    mt5::OpenFill fill;
                    const OpenMarketFn open_market =
                        [&log, &fill](const std::string& symbol, const std::string& side,
                                      double vol, double sl, double tp, std::int64_t mg,
                                      const std::string& prefix, const std::string& suffix,
                                      const std::string& comment) {
                            return static_cast<SlaveTicket>(mt5::open_market(
                                symbol, side, vol, sl, tp, mg, prefix, suffix, log, comment,
                                &fill));
                        };
                    WorkResult result = WorkResult::ok(run_open_job(job, slot, open_market));
                    result.detail = fill_detail(fill);
                    return result;
                }),
            [this, key, slot, record](const WorkResult& result) mutable {
                if (open_skipped_in_job(key, slot, record, result)) return;
                take_job_result(record, result);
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
                finish_signal(std::move(record));
            });
        show_signal(record);
    } catch (...) {
        pending_opens_.finish(key, slot);
        throw;
    }
}

std::optional<TicketResolution> CopyEngine::resolve_or_report(const Json& payload,
                                                              TradeAction action,
                                                              SignalRecord& record) {
    // A ticket no pair holds is acted on only when its position carries the configured magic
    // (checked in the job, against the magic of this moment).
    const DirectTicketCheck direct{
        [magic = settings_.magic] { return entry_whole_number(magic, "magic"); },
        [](SlaveTicket t) { return mt5::position_magic_of(t); }};
    TicketResolution ticket = resolve_trade_ticket(payload, mapping_, pending_opens_, direct);
    if (ticket.missing()) {
        log_->error(missing_ticket_line(action));
        record.result = SignalResult::Failed;
        record.reason = "missing ticket";
        finish_signal(record);
        return std::nullopt;
    }
    return ticket;
}

void CopyEngine::handle_close(const Json& msg, SignalRecord& record) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::Close, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    log_->info(close_request_line(ticket));
    submit_trade_job(
        TradeAction::Close,
        [ticket, log = log_] {
            return with_closing_profit(WorkResult::ok(
                run_close_job(ticket, [&log](SlaveTicket t) { mt5::close_position(t, log); })));
        },
        record);
}

void CopyEngine::handle_modify(const Json& msg, SignalRecord& record) {
    const Json& payload = trade_payload(msg);
    const std::optional<TicketResolution> resolved =
        resolve_or_report(payload, TradeAction::Modify, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    const Levels levels = read_levels(payload);
    log_->info(modify_request_line(ticket, levels));
    submit_trade_job(
        TradeAction::Modify,
        [ticket, levels, log = log_] {
            return WorkResult::ok(run_modify_job(
                ticket, levels,
                [&log](SlaveTicket t, double sl, double tp) { mt5::modify_sltp(t, sl, tp, log); }));
        },
        record);
}

void CopyEngine::handle_be(const Json& msg, SignalRecord& record) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::BreakEven, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    log_->info(be_request_line(ticket));
    submit_trade_job(
        TradeAction::BreakEven,
        [ticket, log = log_] {
            return WorkResult::ok(
                run_be_job(ticket, [&log](SlaveTicket t) { mt5::set_break_even(t, log); }));
        },
        record);
}

void CopyEngine::handle_partial_close(const Json& msg, SignalRecord& record) {
    const Json& payload = trade_payload(msg);
    const std::optional<TicketResolution> resolved =
        resolve_or_report(payload, TradeAction::PartialClose, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    const double volume = calc_volume(read_partial_close_volume(payload));
    log_->info(partial_close_request_line(ticket, volume));
    submit_trade_job(
        TradeAction::PartialClose,
        [ticket, volume, log = log_] {
            return with_closing_profit(WorkResult::ok(run_partial_close_job(
                ticket, volume,
                [&log](SlaveTicket t, double v) { mt5::partial_close(t, v, log); })));
        },
        record);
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
