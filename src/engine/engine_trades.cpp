// The trade handlers: each reads its frame, logs its request, submits one job to the terminal
// worker and, when the job has run, logs the outcome on the engine thread (an OPEN also stores
// its pair). The flow of each handler is described in trade_events.h. Each trade event's
// SignalRecord follows it: finished here for a skip or a failure before the terminal, else in
// the job's completion.

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/errors.h"
#include "core/utils.h"
#include "engine/copy_engine.h"
#include "engine/mapping_recovery.h"
#include "mt5/mt5_adapter.h"
#include "mt5/volume_rules.h"

namespace copier::engine {

using json::Json;

namespace {

Json fill_detail(const mt5::OpenFill& fill) {
    Json detail = Json::object();
    if (fill.request_price) detail["request_price"] = *fill.request_price;
    if (fill.fill_price) detail["fill_price"] = *fill.fill_price;
    if (fill.point) detail["point"] = *fill.point;
    if (fill.sent_volume) detail["sent_volume"] = *fill.sent_volume;
    if (fill.filled_volume) detail["filled_volume"] = *fill.filled_volume;
    if (!fill.volume_reason.empty()) detail["volume_reason"] = fill.volume_reason;
    return detail;
}

std::optional<double> detail_number(const Json& detail, const char* key) {
    const Json* v = json::member(detail, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::string detail_text(const Json& detail, const char* key) {
    const Json* v = json::member(detail, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

TicketResolution known_ticket(SlaveTicket ticket) {
    TicketResolution r;
    r.kind = TicketResolution::Kind::Ticket;
    r.ticket = ticket;
    return r;
}

// On the terminal worker: the copy of a master ticket that no pair holds, by the tag in its
// order comment. Two positions naming the same ticket leave both alone, as recovery does.
std::optional<SlaveTicket> tagged_copy_on_terminal(const std::vector<std::string>& keys,
                                                   std::int64_t magic) {
    require_copy_magic(magic);
    std::optional<SlaveTicket> found;
    for (const auto& [ticket, position] : mt5::positions_snapshot()) {
        if (position.magic != magic) continue;
        const std::optional<std::string> key = key_in_copy_comment(position.comment);
        if (!key || std::find(keys.begin(), keys.end(), *key) == keys.end()) continue;
        if (found) {
            throw RuntimeError("master ticket " + keys.front() + " is named by positions " +
                               std::to_string(*found) + " and " + std::to_string(ticket) +
                               ": neither is acted on");
        }
        found = ticket;
    }
    return found;
}

// The detail an exit's job answers beside its value: the position it acted on, or that it
// found none.
Json position_detail(const mt5::PositionInfo& position) {
    return Json{{"symbol", position.symbol}, {"side", position.type}, {"volume", position.volume}};
}

// On the terminal worker, the frame of every exit: the ticket taken and its position read at
// the moment of sending. A position that is gone answers {"ticket": n} with detail
// {"position_gone": true} and nothing is sent; otherwise `act` runs with the position.
WorkResult run_exit(const TicketResolution& ticket,
                    const std::function<WorkResult(const TicketResolution& known,
                                                   const mt5::PositionInfo& position)>& act) {
    const SlaveTicket local = ticket.take();
    const std::optional<mt5::PositionInfo> position = mt5::position_of(local);
    if (!position) {
        WorkResult gone = WorkResult::ok(Json{{"ticket", local}});
        gone.detail = Json{{"position_gone", true}};
        return gone;
    }
    WorkResult result = act(known_ticket(local), *position);
    Json detail = position_detail(*position);
    if (result.detail.is_object()) {
        for (auto& [k, v] : result.detail.items()) detail[k] = v;
    }
    result.detail = std::move(detail);
    return result;
}

// On the terminal worker, after a close went through: the profit of its deal, read from the
// terminal's deal history (nothing when the terminal keeps none).
WorkResult with_closing_profit(WorkResult result) {
    const Json* ticket = json::member(result.value, "ticket");
    if (ticket == nullptr || !ticket->is_number_integer()) return result;
    if (const auto profit = mt5::closing_profit(ticket->get<SlaveTicket>())) {
        if (!result.detail.is_object()) result.detail = Json::object();
        result.detail["profit"] = *profit;
    }
    return result;
}

}  // namespace

double CopyEngine::calc_volume(double volume) const {
    return _calc_volume(
        volume, settings_.fixed_lot_enabled, [this] { return values_.fixed_lot(); },
        [this] { return values_.multiplier(); });
}

void CopyEngine::show_signal(const SignalRecord& record) {
    if (!record.final()) unfinished_.insert_or_assign(record.id, record);
    view_.add_signal(record);
}

void CopyEngine::record_dropped_frames(std::vector<InboxItem>& frames, std::string_view reason) {
    for (InboxItem& item : frames) {
        std::string event;
        try {
            event = event_name(item.frame);
        } catch (...) {
            continue;  // not a frame at all: no signal either
        }
        const Route route = route_for(event);
        if (!is_trade_route(route)) continue;
        SignalRecord record = read_signal(item.frame, event, route, item.received);
        record.id = ++next_signal_id_;
        record.result = SignalResult::NotCopied;
        record.reason = std::string(reason);
        log_->warning(signal_not_copied_line(record));
        finish_signal(std::move(record));
    }
    frames.clear();
}

void CopyEngine::record_unfinished_at_close(std::string_view reason) {
    std::map<std::uint64_t, SignalRecord> unfinished;
    unfinished.swap(unfinished_);
    for (auto& [id, record] : unfinished) {
        record.result = SignalResult::NotCopied;
        record.reason = std::string(reason);
        log_->warning(signal_not_copied_line(record));
        finish_signal(std::move(record));
    }
}

void CopyEngine::finish_signal(SignalRecord record) {
    unfinished_.erase(record.id);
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
    if (record.route == Route::Open) remember_not_copied(record);
    if (options_.on_signal_done) {
        try {
            options_.on_signal_done(record);
        } catch (...) {
            log_->error("signal_record_failed: " + failure_message(std::current_exception()));
        }
    }
    view_.add_signal(std::move(record));
}

void CopyEngine::remember_not_copied(const SignalRecord& open) {
    const std::string& key = open.ticket_key;
    if (key.empty() || open.result == SignalResult::Copied || !open.final()) return;
    // A duplicate was copied before; a key with a pair or a pending OPEN has a copy to exit.
    if (open.result == SignalResult::Skipped && open.reason.starts_with("duplicate")) return;
    if (mapping_.find(key) || pending_opens_.find(key)) return;
    // An order whose answer was lost may have been carried out: its exits look for its tag.
    if (open.result == SignalResult::Failed &&
        open.reason.find("outcome unknown") != std::string::npos) {
        return;
    }
    const std::string code = open.result == SignalResult::Failed
                                 ? std::string("failed")
                                 : open.reason.substr(0, open.reason.find(' '));
    pair_book_.not_copied(key, code);
    mapping_writer_->not_copied(key, code);
}

void CopyEngine::take_job_result(SignalRecord& record, const WorkResult& result) {
    record.send_called = result.started;
    record.answered = result.ended;
    if (result.detail.is_object()) {
        if (auto p = detail_number(result.detail, "request_price")) record.request_price = p;
        if (auto p = detail_number(result.detail, "fill_price")) record.fill_price = p;
        if (auto p = detail_number(result.detail, "profit")) record.profit = p;
        record.slippage_points =
            slippage_in_points(record.side, record.request_price, record.fill_price,
                               detail_number(result.detail, "point"));
        // An exit: the position it acted on.
        if (std::string symbol = detail_text(result.detail, "symbol"); !symbol.empty())
            record.local_symbol = std::move(symbol);
        if (std::string side = detail_text(result.detail, "side"); !side.empty())
            record.side = std::move(side);
        if (auto v = detail_number(result.detail, "volume")) record.local_volume = v;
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

void CopyEngine::submit_exit_job(TradeAction action, const TicketResolution& ticket,
                                 TerminalJob job, SignalRecord& record) {
    // Exits go ahead of waiting OPENs, except one whose OPEN is still waiting: it follows it.
    const Lane lane = ticket.kind == TicketResolution::Kind::Pending ? Lane::Opens : Lane::Front;
    submit_job(
        std::move(job),
        [this, action, record](const WorkResult& result) mutable {
            take_job_result(record, result);
            if (result.is_ok() && json::member(result.detail, "position_gone") != nullptr) {
                // Closed on the terminal already (by hand, a stop, the broker): nothing was sent.
                record.result = SignalResult::NotCopied;
                record.reason = "position_gone";
                record.profit.reset();
                log_->warning(signal_not_copied_line(record));
            } else if (const Json* skipped = json::member(result.detail, "skipped");
                       result.is_ok() && skipped != nullptr) {
                record.result = SignalResult::Skipped;
                record.reason = skipped->get<std::string>();
                record.local_volume.reset();
                log_->warning(std::string(action_prefix(action)) +
                              "_skipped ticket=" + record.ticket_key + " reason=" + record.reason);
            } else if (result.is_ok()) {
                log_->info(ok_line(action, result.value));
            } else {
                log_->error(failed_line(action, result.message));
            }
            finish_signal(std::move(record));
        },
        lane);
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
    const double scaled = calc_volume(event.volume);
    const std::optional<OpenPlan> plan = plan_open_rules(msg, event, scaled, record);
    if (!plan) return;
    const double volume = plan->volume;
    const std::int64_t magic = values_.magic();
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
    const bool capped = plan->capped_from.has_value();
    // The hub's time stamp, for the signal's age at the moment it is sent.
    const Json* ts = json::member(msg, "ts");
    const std::optional<double> stamped = json::is_empty(ts) ? std::nullopt : hub_ts_seconds(*ts);
    std::shared_ptr<PendingOpenSlot> slot = pending_opens_.begin(key);
    TerminalJob open = [job, slot, log = log_] {
        // The prices and volumes travel beside the job's value: its log line stays
        // {'ticket': n}.
        mt5::OpenFill fill;
        const OpenMarketFn open_market =
            [&log, &fill](const std::string& symbol, const std::string& side, double vol, double sl,
                          double tp, std::int64_t mg, const std::string& prefix,
                          const std::string& suffix, const std::string& comment) {
                return static_cast<SlaveTicket>(mt5::open_market(
                    symbol, side, vol, sl, tp, mg, prefix, suffix, log, comment, &fill));
            };
        WorkResult result = WorkResult::ok(run_open_job(job, slot, open_market));
        result.detail = fill_detail(fill);
        return result;
    };
    // Judged again right before the order goes out: the guard may have tripped and the signal
    // grown old while it waited for the terminal.
    auto at_send = [gate = send_gate_, stamped, clock = options_.wall_clock] {
        return gate->open_blocked(stamped, clock());
    };
    auto completion = [this, key, slot, record, scaled, capped, master_volume = event.volume,
                       side = job.side](const WorkResult& result) mutable {
        if (open_skipped_in_job(key, slot, record, result)) return;
        take_job_result(record, result);
        if (result.is_ok()) {
            log_->info(ok_line(TradeAction::Open, result.value));
            note_open_volume(record, result.detail, scaled, capped);
            try {
                if (auto pair = open_pair_to_store(key, result.value)) {
                    PairFacts facts;
                    if (master_volume > 0) facts.master_volume = facts.master_left = master_volume;
                    facts.symbol = record.local_symbol;
                    facts.side = side;
                    facts.copy_volume = record.local_volume;
                    store_mapping_pair(pair->first, pair->second, facts);
                }
            } catch (...) {
                log_->exception("mapping_store_failed", std::current_exception());
            }
        } else {
            log_->error(failed_line(TradeAction::Open, result.message));
        }
        pending_opens_.finish(key, slot);
        finish_signal(std::move(record));
    };
    try {
        submit_job(rules_checked_open_job(terminal_check, at_send, slot, std::move(open)),
                   std::move(completion), Lane::Opens);
        show_signal(record);
    } catch (...) {
        pending_opens_.finish(key, slot);
        throw;
    }
}

void CopyEngine::note_open_volume(SignalRecord& record, const Json& detail, double scaled,
                                  bool capped) {
    const std::optional<double> sent = detail_number(detail, "sent_volume");
    const std::optional<double> filled = detail_number(detail, "filled_volume");
    const double traded = filled.value_or(sent.value_or(record.local_volume.value_or(scaled)));
    record.local_volume = traded;
    if (std::fabs(traded - scaled) <= 1e-9) return;
    std::string reasons;
    const auto add = [&reasons](std::string_view reason) {
        if (!reasons.empty()) reasons += ',';
        reasons += reason;
    };
    if (capped) add("max_lot_per_order");
    if (const std::string rule = detail_text(detail, "volume_reason"); !rule.empty()) add(rule);
    if (filled && sent && std::fabs(*filled - *sent) > 1e-9) add("partial_fill");
    if (reasons.empty()) add("volume_step");
    const std::string line = open_volume_changed_line(record.ticket_key, scaled, traded, reasons);
    log_->warning(line);
    // The record keeps the line without its ticket, the row's own.
    record.reason = "volume_changed" + line.substr(line.find(" from="));
}

std::optional<TicketResolution> CopyEngine::resolve_or_report(const Json& payload,
                                                              TradeAction action,
                                                              SignalRecord& record) {
    // A master ticket no pair holds is looked for by the tag in its copy's comment, among the
    // positions carrying the configured magic (read now, checked in the job).
    const TaggedCopySearch search{[values = values_] { return values.magic(); },
                                  tagged_copy_on_terminal};
    TicketResolution ticket = resolve_trade_ticket(
        payload, mapping_, pending_opens_,
        [this](const std::string& key) { return pair_book_.not_copied_reason(key); }, search);
    if (ticket.missing()) {
        log_->error(missing_ticket_line(action));
        record.result = SignalResult::Failed;
        record.reason = "missing ticket";
        finish_signal(record);
        return std::nullopt;
    }
    if (ticket.kind == TicketResolution::Kind::NotCopied) {
        // Its OPEN was skipped, refused or failed: there is no copy to act on.
        record.result = SignalResult::NotCopied;
        record.reason = "open_not_copied";
        log_->warning(signal_not_copied_line(record) + " open=" + ticket.not_copied_reason);
        finish_signal(record);
        return std::nullopt;
    }
    // The row names what the exit acts on; the job's reading of the position refines it.
    if (const PairFacts* facts = pair_book_.find(ticket.master_key)) {
        if (!facts->symbol.empty()) record.local_symbol = facts->symbol;
        if (!facts->side.empty()) record.side = facts->side;
    }
    return ticket;
}

void CopyEngine::handle_close(const Json& msg, SignalRecord& record) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::Close, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    log_->info(close_request_line(ticket));
    submit_exit_job(
        TradeAction::Close, ticket,
        [ticket, log = log_] {
            return run_exit(
                ticket, [&log](const TicketResolution& known, const mt5::PositionInfo&) {
                    return with_closing_profit(WorkResult::ok(run_close_job(
                        known, [&log](SlaveTicket t) { mt5::close_position(t, log); })));
                });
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
    submit_exit_job(
        TradeAction::Modify, ticket,
        [ticket, levels, log = log_] {
            return run_exit(ticket, [&](const TicketResolution& known, const mt5::PositionInfo&) {
                return WorkResult::ok(
                    run_modify_job(known, levels, [&log](SlaveTicket t, double sl, double tp) {
                        mt5::modify_sltp(t, sl, tp, log);
                    }));
            });
        },
        record);
}

void CopyEngine::handle_be(const Json& msg, SignalRecord& record) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::BreakEven, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    log_->info(be_request_line(ticket));
    submit_exit_job(
        TradeAction::BreakEven, ticket,
        [ticket, log = log_] {
            return run_exit(
                ticket, [&log](const TicketResolution& known, const mt5::PositionInfo&) {
                    return WorkResult::ok(
                        run_be_job(known, [&log](SlaveTicket t) { mt5::set_break_even(t, log); }));
                });
        },
        record);
}

void CopyEngine::handle_partial_close(const Json& msg, SignalRecord& record) {
    const Json& payload = trade_payload(msg);
    const std::optional<TicketResolution> resolved =
        resolve_or_report(payload, TradeAction::PartialClose, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    const double master_closed = read_partial_close_volume(payload);
    // The master's share: what it closed over what it held. The pair's master volume is known
    // for copies made since it was recorded; others close the scaled volume, as before.
    std::optional<double> share;
    double volume = 0.0;
    const PairFacts* facts = pair_book_.find(ticket.master_key);
    if (facts != nullptr && facts->master_left && *facts->master_left > 0) {
        share = std::clamp(master_closed / *facts->master_left, 0.0, 1.0);
        volume = master_closed;
    } else {
        volume = calc_volume(master_closed);
        log_->warning("partial_close_share_unknown ticket=" + record.ticket_key +
                      ": the master's volume is not known, the scaled volume " +
                      json::format_double(volume) + " is closed");
    }
    if (share) {
        log_->info("partial_close req ticket=" + ticket.text() + " master_vol=" +
                   json::format_double(master_closed) + " share=" + json::format_double(*share));
    } else {
        log_->info(partial_close_request_line(ticket, volume));
    }
    if (!ticket.master_key.empty()) {
        pair_book_.master_closed(ticket.master_key, master_closed);
        mapping_writer_->master_closed(ticket.master_key, master_closed);
    }
    submit_exit_job(
        TradeAction::PartialClose, ticket,
        [ticket, share, volume, log = log_] {
            return run_exit(
                ticket, [&](const TicketResolution& known, const mt5::PositionInfo& position) {
                    // Decided now, on the copy's volume as it stands and the symbol's limits.
                    const std::optional<Json> symbol = mt5::symbol_record(position.symbol);
                    const double wanted = share ? *share * position.volume : volume;
                    const double part =
                        mt5::closing_part_for(symbol ? &*symbol : nullptr, position.volume, wanted);
                    if (!(part > 0)) {
                        WorkResult skipped = WorkResult::ok(Json{{"ticket", known.ticket}});
                        skipped.detail = Json{
                            {"skipped", "partial_too_small wanted=" + json::format_double(wanted)}};
                        return skipped;
                    }
                    WorkResult done = with_closing_profit(WorkResult::ok(run_partial_close_job(
                        known, part,
                        [&log](SlaveTicket t, double v) { mt5::partial_close(t, v, log); })));
                    if (!done.detail.is_object()) done.detail = Json::object();
                    done.detail["volume"] = part;
                    return done;
                });
        },
        record);
}

void CopyEngine::store_mapping_pair(const std::string& key, SlaveTicket ticket,
                                    const std::optional<PairFacts>& facts) {
    mapping_.store(key, ticket);
    mapping_writer_->store(key, ticket);
    if (facts) {
        pair_book_.store(key, *facts);
        mapping_writer_->store_facts(key, *facts);
    }
}

void CopyEngine::do_reset_mapping() {
    // A reset that ends a block (another account's pairs, or a mapping.meta.json that cannot be
    // read) lets copying go on.
    const bool reopened = mapping_generation_->on_reset(mapping_, utils::utc_iso());
    mapping_.clear();
    pair_book_.clear();
    mapping_writer_->clear();
    if (reopened) connected_mt5_ = true;
    log_->info("mapping_reset");
}

}  // namespace copier::engine
