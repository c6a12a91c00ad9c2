#include "engine/trades.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/errors.h"
#include "core/utils.h"
#include "engine/hub_events.h"
#include "engine/mapping_recovery.h"
#include "mt5/volume_rules.h"

namespace copier::engine {

using json::Json;

namespace {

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

// What an exit does with its position, filling in its outcome.
using ExitAction = std::function<void(const TicketResolution& known,
                                      const mt5::PositionInfo& position, ExitOutcome& outcome)>;

// On the terminal worker, the frame of every exit: the ticket taken and its position read at
// the moment of sending. A position that is gone is told and nothing is sent; otherwise `act`
// runs with the position.
ExitOutcome run_exit(const TicketResolution& ticket, const ExitAction& act) {
    ExitOutcome outcome;
    outcome.ticket = ticket.take();
    const std::optional<mt5::PositionInfo> position = mt5::position_of(outcome.ticket);
    if (!position) {
        outcome.position_gone = true;
        return outcome;
    }
    outcome.symbol = position->symbol;
    outcome.side = position->type;
    outcome.volume = position->volume;
    act(known_ticket(outcome.ticket), *position, outcome);
    return outcome;
}

// The OPEN's job: the terminal check first (when there is one), then, right before `open`,
// `at_send` (the loss guard and the signal's age at this moment). A skip fails the pending
// slot, as a failure does, and is answered instead of a ticket.
TerminalJob<OpenOutcome> checked_open_job(OpenCheck check, OpenCheck at_send,
                                          std::shared_ptr<PendingOpenSlot> slot,
                                          TerminalJob<OpenOutcome> open) {
    return [check = std::move(check), at_send = std::move(at_send), slot = std::move(slot),
            open = std::move(open)] {
        std::optional<OpenSkip> skip;
        try {
            if (check) skip = check();
            if (!skip && at_send) skip = at_send();
        } catch (...) {
            // Later events for this master ticket must not wait for a copy never made.
            if (slot) slot->fail();
            throw;
        }
        if (skip) {
            if (slot) slot->fail();
            OpenOutcome skipped;
            skipped.skip = std::move(skip);
            return skipped;
        }
        return open();
    };
}

// The times of the record's terminal job.
template <class R>
void take_times(SignalRecord& record, const JobResult<R>& result) {
    record.send_called = result.started;
    record.answered = result.ended;
}

void take_failure(SignalRecord& record, const std::string& error) {
    record.result = SignalResult::Failed;
    record.reason = error;
}

void take_open(SignalRecord& record, const OpenOutcome& outcome) {
    if (outcome.fill.request_price) record.request_price = outcome.fill.request_price;
    if (outcome.fill.fill_price) record.fill_price = outcome.fill.fill_price;
    record.slippage_points = slippage_in_points(record.side, record.request_price,
                                                record.fill_price, outcome.fill.point);
    record.result = SignalResult::Copied;
    record.local_ticket = outcome.ticket;
}

void take_exit(SignalRecord& record, const ExitOutcome& outcome) {
    if (outcome.profit) record.profit = outcome.profit;
    record.slippage_points =
        slippage_in_points(record.side, record.request_price, record.fill_price, std::nullopt);
    // The position it acted on.
    if (!outcome.symbol.empty()) record.local_symbol = outcome.symbol;
    if (!outcome.side.empty()) record.side = outcome.side;
    if (outcome.volume) record.local_volume = outcome.volume;
    record.result = SignalResult::Copied;
    record.local_ticket = outcome.ticket;
}

// One position close_all closed, or failed to close (`failure`).
struct ClosedCopy {
    SlaveTicket ticket = 0;
    std::string symbol;
    std::string side;
    double volume = 0.0;
    std::optional<double> profit;
    std::string failure;
};

struct CloseAllOutcome {
    std::vector<ClosedCopy> closed;
    std::vector<ClosedCopy> failed;
};

}  // namespace

Trades::Trades(EngineContext& ctx, Rules& rules)
    : ctx_(ctx),
      rules_(rules),
      signals_(ctx.view, ctx.log, ctx.options.on_signal_done,
               [this](const SignalRecord& open) { remember_not_copied(open); }) {
    const std::filesystem::path& mapping_path = ctx_.options.paths.mapping_path;
    // A damaged mapping.json is kept aside and the trader told; mapping.meta.json says whose
    // pairs these are.
    MappingLoad loaded = load_mapping(mapping_path, ctx_.log);
    mapping_ = std::move(loaded.mapping);
    if (loaded.damaged) {
        const UserNotice damaged = damaged_mapping_notice(*loaded.damaged);
        ctx_.notice(Notice::Kind::Warning, damaged.title, damaged.text);
    }
    mapping_generation_ =
        std::make_unique<MappingGeneration>(mapping_meta_path(mapping_path), ctx_.log);
    pair_book_ = load_pair_book(pair_book_path(mapping_path), ctx_.log);
    mapping_writer_ =
        std::make_unique<MappingWriter>(mapping_path, mapping_, ctx_.log, nullptr, pair_book_);
}

double Trades::calc_volume(double volume) const {
    return engine::calc_volume(ctx_.settings, ctx_.values, volume);
}

// ---------------------------------------------------------------------------------------------
// Records

void Trades::record_dropped_frames(std::vector<InboxItem>& frames, std::string_view reason) {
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
        record.id = signals_.next_id();
        record.result = SignalResult::NotCopied;
        record.reason = std::string(reason);
        ctx_.log->warning(signal_not_copied_line(record));
        signals_.finish(std::move(record));
    }
    frames.clear();
}

void Trades::record_unfinished_at_close(std::string_view reason) {
    for (SignalRecord& record : signals_.take_unfinished()) {
        record.result = SignalResult::NotCopied;
        record.reason = std::string(reason);
        ctx_.log->warning(signal_not_copied_line(record));
        signals_.finish(std::move(record));
    }
}

void Trades::remember_not_copied(const SignalRecord& open) {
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

// ---------------------------------------------------------------------------------------------
// The handlers

void Trades::handle_trade(const Json& msg, SignalRecord record) {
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
        signals_.finish(std::move(record));
        throw;
    }
}

void Trades::handle_open(const Json& msg, SignalRecord& record) {
    const OpenEvent event = read_open(msg);
    if (auto duplicate = open_duplicate_line(event.ticket_key, mapping_, pending_opens_)) {
        ctx_.log->warning(*duplicate);
        record.result = SignalResult::Skipped;
        record.reason = "duplicate";
        signals_.finish(record);
        return;
    }
    // The copy rules: the local symbol, a cap that cuts the volume, or a skip that finishes the
    // record here. A cap is told with the volume traded, once the terminal has answered.
    const double scaled = calc_volume(event.volume);
    const OpenPlan plan = rules_.plan_open(msg, event, scaled);
    record.local_symbol = plan.local_symbol;
    record.local_volume = plan.volume;
    if (plan.skip) {
        skip_open(record, event.ticket_key, *plan.skip);
        return;
    }
    const double volume = plan.volume;
    const std::int64_t magic = ctx_.values.magic();
    const OpenJob job = make_open_job(event, plan.local_symbol, volume, magic);
    OpenCheck terminal_check = rules_.terminal_check(plan);
    ctx_.log->info(open_request_line(event, volume));

    const std::string key = event.ticket_key;
    const bool capped = plan.capped_from.has_value();
    std::shared_ptr<PendingOpenSlot> slot = pending_opens_.begin(key);
    TerminalJob<OpenOutcome> open = [job, slot, log = ctx_.log] {
        // The prices and volumes travel beside the ticket: its log line stays {'ticket': n}.
        OpenOutcome outcome;
        const OpenMarketFn open_market =
            [&log, &outcome](const std::string& symbol, const std::string& side, double vol,
                             double sl, double tp, std::int64_t mg, const std::string& comment) {
                return static_cast<SlaveTicket>(mt5::open_market(symbol, side, vol, sl, tp, mg, "",
                                                                 "", log, comment, &outcome.fill));
            };
        outcome.ticket = run_open_job(job, slot, open_market);
        return outcome;
    };
    // Judged again right before the order goes out: the guard may have tripped and the signal
    // grown old while it waited for the terminal.
    OpenCheck at_send = rules_.send_check(msg);
    auto completion = [this, key, slot, record, scaled, capped, master_volume = event.volume,
                       side = job.side](const JobResult<OpenOutcome>& result) mutable {
        take_times(record, result);
        if (result.ok() && result.value->skip) {
            pending_opens_.finish(key, slot);
            skip_open(record, key, *result.value->skip);
            return;
        }
        if (result.ok()) {
            take_open(record, *result.value);
            ctx_.log->info(ok_line(TradeAction::Open, result.value->ticket));
            note_open_volume(record, result.value->fill, scaled, capped);
            try {
                if (auto pair = open_pair_to_store(key, result.value->ticket)) {
                    PairFacts facts;
                    if (master_volume > 0) facts.master_volume = facts.master_left = master_volume;
                    facts.symbol = record.local_symbol;
                    facts.side = side;
                    facts.copy_volume = record.local_volume;
                    store_pair(pair->first, pair->second, facts);
                }
            } catch (...) {
                ctx_.log->exception("mapping_store_failed", std::current_exception());
            }
        } else {
            take_failure(record, result.error);
            ctx_.log->error(failed_line(TradeAction::Open, result.error));
        }
        pending_opens_.finish(key, slot);
        signals_.finish(std::move(record));
    };
    try {
        ctx_.submit(
            checked_open_job(std::move(terminal_check), std::move(at_send), slot, std::move(open)),
            std::move(completion), Lane::Opens);
        signals_.show(record);
    } catch (...) {
        pending_opens_.finish(key, slot);
        throw;
    }
}

void Trades::skip_open(SignalRecord& record, const std::string& key, const OpenSkip& skip) {
    ctx_.log->warning(open_skipped_line(key, skip));
    record.result = SignalResult::Skipped;
    record.reason = skip.reason();
    signals_.finish(record);
}

void Trades::note_open_volume(SignalRecord& record, const mt5::OpenFill& fill, double scaled,
                              bool capped) {
    const std::optional<double> sent = fill.sent_volume;
    const std::optional<double> filled = fill.filled_volume;
    const double traded = filled.value_or(sent.value_or(record.local_volume.value_or(scaled)));
    record.local_volume = traded;
    if (std::fabs(traded - scaled) <= 1e-9) return;
    std::string reasons;
    const auto add = [&reasons](std::string_view reason) {
        if (!reasons.empty()) reasons += ',';
        reasons += reason;
    };
    if (capped) add("max_lot_per_order");
    if (!fill.volume_reason.empty()) add(fill.volume_reason);
    if (filled && sent && std::fabs(*filled - *sent) > 1e-9) add("partial_fill");
    if (reasons.empty()) add("volume_step");
    const std::string line = open_volume_changed_line(record.ticket_key, scaled, traded, reasons);
    ctx_.log->warning(line);
    // The record keeps the line without its ticket, the row's own.
    record.reason = "volume_changed" + line.substr(line.find(" from="));
}

std::optional<TicketResolution> Trades::resolve_or_report(const Json& payload, TradeAction action,
                                                          SignalRecord& record) {
    // A master ticket no pair holds is looked for by the tag in its copy's comment, among the
    // positions carrying the configured magic (read now, checked in the job).
    const TaggedCopySearch search{[values = ctx_.values] { return values.magic(); },
                                  tagged_copy_on_terminal};
    TicketResolution ticket = resolve_trade_ticket(
        payload, mapping_, pending_opens_,
        [this](const std::string& key) { return pair_book_.not_copied_reason(key); }, search);
    if (ticket.missing()) {
        ctx_.log->error(missing_ticket_line(action));
        record.result = SignalResult::Failed;
        record.reason = "missing ticket";
        signals_.finish(record);
        return std::nullopt;
    }
    if (ticket.kind == TicketResolution::Kind::NotCopied) {
        // Its OPEN was skipped, refused or failed: there is no copy to act on.
        record.result = SignalResult::NotCopied;
        record.reason = "open_not_copied";
        ctx_.log->warning(signal_not_copied_line(record) + " open=" + ticket.not_copied_reason);
        signals_.finish(record);
        return std::nullopt;
    }
    // The row names what the exit acts on; the job's reading of the position refines it.
    if (const PairFacts* facts = pair_book_.find(ticket.master_key)) {
        if (!facts->symbol.empty()) record.local_symbol = facts->symbol;
        if (!facts->side.empty()) record.side = facts->side;
    }
    return ticket;
}

void Trades::submit_exit_job(TradeAction action, const TicketResolution& ticket,
                             TerminalJob<ExitOutcome> job, SignalRecord& record) {
    // Exits go ahead of waiting OPENs, except one whose OPEN is still waiting: it follows it.
    const Lane lane = ticket.kind == TicketResolution::Kind::Pending ? Lane::Opens : Lane::Front;
    ctx_.submit(
        std::move(job),
        [this, action, record](const JobResult<ExitOutcome>& result) mutable {
            take_times(record, result);
            if (!result.ok()) {
                take_failure(record, result.error);
                ctx_.log->error(failed_line(action, result.error));
                signals_.finish(std::move(record));
                return;
            }
            const ExitOutcome& outcome = *result.value;
            take_exit(record, outcome);
            if (outcome.position_gone) {
                // Closed on the terminal already (by hand, a stop, the broker): nothing was sent.
                record.result = SignalResult::NotCopied;
                record.reason = "position_gone";
                record.profit.reset();
                ctx_.log->warning(signal_not_copied_line(record));
            } else if (outcome.skipped) {
                record.result = SignalResult::Skipped;
                record.reason = *outcome.skipped;
                record.local_volume.reset();
                ctx_.log->warning(std::string(action_prefix(action)) + "_skipped ticket=" +
                                  record.ticket_key + " reason=" + record.reason);
            } else {
                ctx_.log->info(ok_line(action, outcome.ticket, outcome.closed_part));
            }
            signals_.finish(std::move(record));
        },
        lane);
    signals_.show(record);
}

void Trades::handle_close(const Json& msg, SignalRecord& record) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::Close, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    ctx_.log->info(close_request_line(ticket));
    submit_exit_job(
        TradeAction::Close, ticket,
        [ticket, log = ctx_.log] {
            return run_exit(ticket, [&log](const TicketResolution& known, const mt5::PositionInfo&,
                                           ExitOutcome& outcome) {
                const SlaveTicket closed =
                    run_close_job(known, [&log](SlaveTicket t) { mt5::close_position(t, log); });
                outcome.profit = mt5::closing_profit(closed);
            });
        },
        record);
}

void Trades::handle_modify(const Json& msg, SignalRecord& record) {
    const Json& payload = trade_payload(msg);
    const std::optional<TicketResolution> resolved =
        resolve_or_report(payload, TradeAction::Modify, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    const Levels levels = read_levels(payload);
    ctx_.log->info(modify_request_line(ticket, levels));
    submit_exit_job(
        TradeAction::Modify, ticket,
        [ticket, levels, log = ctx_.log] {
            return run_exit(
                ticket, [&](const TicketResolution& known, const mt5::PositionInfo&, ExitOutcome&) {
                    run_modify_job(known, levels, [&log](SlaveTicket t, double sl, double tp) {
                        mt5::modify_sltp(t, sl, tp, log);
                    });
                });
        },
        record);
}

void Trades::handle_be(const Json& msg, SignalRecord& record) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::BreakEven, record);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    ctx_.log->info(be_request_line(ticket));
    submit_exit_job(
        TradeAction::BreakEven, ticket,
        [ticket, log = ctx_.log] {
            return run_exit(ticket, [&log](const TicketResolution& known, const mt5::PositionInfo&,
                                           ExitOutcome&) {
                run_be_job(known, [&log](SlaveTicket t) { mt5::set_break_even(t, log); });
            });
        },
        record);
}

void Trades::handle_partial_close(const Json& msg, SignalRecord& record) {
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
        ctx_.log->warning("partial_close_share_unknown ticket=" + record.ticket_key +
                          ": the master's volume is not known, the scaled volume " +
                          json::format_double(volume) + " is closed");
    }
    if (share) {
        ctx_.log->info("partial_close req ticket=" + ticket.text() +
                       " master_vol=" + json::format_double(master_closed) +
                       " share=" + json::format_double(*share));
    } else {
        ctx_.log->info(partial_close_request_line(ticket, volume));
    }
    if (!ticket.master_key.empty()) {
        pair_book_.master_closed(ticket.master_key, master_closed);
        mapping_writer_->master_closed(ticket.master_key, master_closed);
    }
    submit_exit_job(
        TradeAction::PartialClose, ticket,
        [ticket, share, volume, log = ctx_.log] {
            return run_exit(ticket, [&](const TicketResolution& known,
                                        const mt5::PositionInfo& position, ExitOutcome& outcome) {
                // Decided now, on the copy's volume as it stands and the symbol's limits.
                const std::optional<Json> symbol = mt5::symbol_record(position.symbol);
                const double wanted = share ? *share * position.volume : volume;
                const double part =
                    mt5::closing_part_for(symbol ? &*symbol : nullptr, position.volume, wanted);
                if (!(part > 0)) {
                    outcome.skipped = "partial_too_small wanted=" + json::format_double(wanted);
                    return;
                }
                const SlaveTicket closed = run_partial_close_job(
                    known, part,
                    [&log](SlaveTicket t, double v) { mt5::partial_close(t, v, log); });
                outcome.profit = mt5::closing_profit(closed);
                outcome.volume = part;
                outcome.closed_part = part;
            });
        },
        record);
}

// ---------------------------------------------------------------------------------------------
// The mapping

void Trades::store_pair(const std::string& key, SlaveTicket ticket,
                        const std::optional<PairFacts>& facts) {
    mapping_.store(key, ticket);
    mapping_writer_->store(key, ticket);
    if (facts) {
        pair_book_.store(key, *facts);
        mapping_writer_->store_facts(key, *facts);
    }
}

bool Trades::reset_mapping() {
    // A reset that ends a block (another account's pairs, or a mapping.meta.json that cannot be
    // read) lets copying go on.
    const bool reopened = mapping_generation_->on_reset(mapping_, utils::utc_iso());
    mapping_.clear();
    pair_book_.clear();
    mapping_writer_->clear();
    return reopened;
}

// ---------------------------------------------------------------------------------------------
// The loss guard's close_all

void Trades::close_all() {
    std::int64_t magic = 0;
    try {
        magic = ctx_.values.magic();
    } catch (const std::exception& e) {
        ctx_.log->error(std::string("loss_guard_close_all_failed: ") + e.what());
        return;
    }
    ctx_.log->warning("loss_guard_close_all magic=" + std::to_string(magic));
    ctx_.submit(
        [magic, log = ctx_.log] {
            require_copy_magic(magic);
            CloseAllOutcome outcome;
            for (const auto& [ticket, position] : mt5::positions_snapshot()) {
                if (position.magic != magic) continue;
                ClosedCopy row{ticket, position.symbol, position.type, position.volume, {}, {}};
                try {
                    mt5::close_position(ticket, log);
                    row.profit = mt5::closing_profit(ticket);
                    outcome.closed.push_back(std::move(row));
                } catch (const std::exception& e) {
                    row.failure = e.what();
                    outcome.failed.push_back(std::move(row));
                }
            }
            return outcome;
        },
        [this](const JobResult<CloseAllOutcome>& result) {
            if (!result.ok()) {
                ctx_.log->error("loss_guard_close_all_failed: " + result.error);
                return;
            }
            const CloseAllOutcome& outcome = *result.value;
            for (const ClosedCopy& failure : outcome.failed) {
                ctx_.log->error("loss_guard_close_failed ticket=" + std::to_string(failure.ticket) +
                                " reason=" + failure.failure);
            }
            // One record per position closed (or failed to close).
            const auto record_close = [&](const ClosedCopy& row, bool closed) {
                SignalRecord record;
                record.id = signals_.next_id();
                record.event = "CLOSE_ALL";
                record.route = Route::Close;
                record.local_ticket = row.ticket;
                // The master ticket of its pair, when it has one.
                for (const auto& [key, paired] : mapping_.entries()) {
                    if (paired == row.ticket) record.ticket_key = key;
                }
                record.local_symbol = row.symbol;
                record.side = row.side;
                record.local_volume = row.volume;
                record.profit = row.profit;
                record.received = result.started;
                record.send_called = result.started;
                record.answered = result.ended;
                record.result = closed ? SignalResult::Copied : SignalResult::Failed;
                record.reason = closed ? "loss_guard" : row.failure;
                signals_.finish(std::move(record));
            };
            for (const ClosedCopy& row : outcome.closed) record_close(row, true);
            for (const ClosedCopy& row : outcome.failed) record_close(row, false);
            ctx_.log->warning("loss_guard_closed count=" + std::to_string(outcome.closed.size()) +
                              " failed=" + std::to_string(outcome.failed.size()));
        });
}

}  // namespace copier::engine
