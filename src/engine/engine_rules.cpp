// The copy rules on the engine thread: rules.json read at start, when its time stamp changes
// and when the Rules tab saves it; the rules applied to each OPEN (exits never meet them); the
// hub's clock for the age of a signal; the daily loss guard with its equity reads, close_all
// and Resume copying; the Rules tab's Preview. Every terminal call runs on the worker.

#include <utility>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/utils.h"
#include "engine/copy_engine.h"
#include "engine/text_values.h"
#include "mt5/mt5_adapter.h"
#include "mt5/volume_rules.h"

namespace copier::engine {

using json::Json;

namespace {

constexpr std::string_view RULES_NOTICE_TITLE = "Copy rules";

// The names of the rules in force, for the log: "symbol_map,max_lot_per_order,...".
std::string active_rules(const CopyRules& rules) {
    // Names are joined with a comma before each one but the first, so a symbol map plus require_sl
    // gives "symbol_map,require_sl". For the numeric rules zero means off, which is why they are
    // tested with > 0.
    std::string names;
    auto add = [&names](bool on, std::string_view name) {
        if (!on) return;
        if (!names.empty()) names += ',';
        names += name;
    };
    add(!rules.symbol_map.empty(), "symbol_map");
    add(!rules.symbols_allowed.empty(), "symbols_allowed");
    add(!rules.symbols_blocked.empty(), "symbols_blocked");
    add(rules.max_lot_per_order > 0.0, "max_lot_per_order");
    add(rules.max_open_copies > 0, "max_open_copies");
    add(rules.max_open_copies_per_symbol > 0, "max_open_copies_per_symbol");
    add(rules.require_sl, "require_sl");
    add(rules.max_signal_age_s > 0.0, "max_signal_age_s");
    add(rules.daily_loss_limit.active(), "daily_loss_limit");
    return names.empty() ? "none" : names;
}

// The open copies on the terminal: positions carrying `magic`, all and on `symbol`.
std::pair<std::size_t, std::size_t> count_copies(std::int64_t magic, const std::string& symbol) {
    require_copy_magic(magic);
    std::size_t all = 0;
    std::size_t on_symbol = 0;
    // Symbols are compared without regard to ASCII case. With copies on EURUSD, eurusd and GBPUSD
    // and a wanted symbol of "EurUsd", the answer is {3, 2}. Positions under another magic count
    // in neither number.
    const std::string wanted = ascii_upper(symbol);
    for (const auto& [ticket, position] : mt5::positions_snapshot()) {
        if (position.magic != magic) continue;
        ++all;
        if (ascii_upper(position.symbol) == wanted) ++on_symbol;
    }
    return {all, on_symbol};
}

// The terminal's facts for an OPEN on `symbol`, read on the worker; the symbol's record too.
Json read_open_facts(std::int64_t magic, const std::string& symbol) {
    Json facts = Json::object();
    // An unknown symbol is written as null, not left out, so the "symbol" key exists whenever
    // terminal_facts or the preview reads it.
    const std::optional<Json> record = mt5::symbol_record(symbol);
    facts["symbol"] = record ? *record : Json(nullptr);
    const auto [all, on_symbol] = count_copies(magic, symbol);
    facts["open"] = all;
    facts["open_symbol"] = on_symbol;
    return facts;
}

// Turns the worker's JSON back into typed facts. It expects exactly the keys read_open_facts
// writes. When the symbol record is null the volumes keep their default, while the two counts are
// still filled.
TerminalFacts terminal_facts(const Json& read) {
    TerminalFacts facts;
    const Json& record = read["symbol"];
    if (record.is_object()) facts.volumes = symbol_volumes(record);
    facts.open_copies = read["open"].get<std::size_t>();
    facts.open_copies_symbol = read["open_symbol"].get<std::size_t>();
    return facts;
}

// Gives nothing both for a missing key and for a value that is not a number, so a caller can tell
// "no reading" from a real 0.0.
std::optional<double> number_member(const Json& record, std::string_view key) {
    const Json* value = json::member(record, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

}  // namespace

// Reading and saving both take the path from here, so a save lands in the very file that the
// periodic check watches.
std::filesystem::path CopyEngine::rules_path() const {
    return rules_path_beside(options_.paths.settings_path);
}

// The forced check leaves a stamp even when there is no file, so its exists flag tells "no
// rules.json" from "a file with no active rules". The outcome is copied into initial_rules_, which
// later changes of rules_ do not touch.
void CopyEngine::load_rules_at_start() {
    check_rules_file(true);
    initial_rules_ = RulesRead{rules_, rules_error_, rules_stamp_ && rules_stamp_->exists};
}

// Reads the file again when its presence, write time or size differs from the last stamp, or when
// forced. The error_code overloads keep a file that vanishes between these calls from throwing
// here; a failed exists() counts as absent.
void CopyEngine::check_rules_file(bool force) {
    const std::filesystem::path path = rules_path();
    FileStamp stamp;
    std::error_code ec;
    stamp.exists = std::filesystem::exists(path, ec);
    if (stamp.exists) {
        stamp.written = std::filesystem::last_write_time(path, ec);
        stamp.size = std::filesystem::file_size(path, ec);
    }
    if (!force && rules_stamp_ && *rules_stamp_ == stamp) return;
    // The stamp is taken and stored before the content is read. A write that lands during or after
    // the read then shows as a new stamp at the next check; stamping afterwards could hide it for
    // good. It also means a refused file is not parsed again on each tick while it stays
    // unchanged.
    rules_stamp_ = stamp;
    apply_rules(read_rules_file(path));
}

// Puts one reading of the file in force, or records why it cannot be. The same error read twice is
// logged and noticed once, because only a changed error is told.
void CopyEngine::apply_rules(const RulesRead& read) {
    if (read.error) {
        // The rules in force stay (the loss guard keeps its limit), and every OPEN stops until
        // the file is fixed: a trader who wrote rules must never trade without them.
        const bool changed = rules_error_ != read.error;
        rules_error_ = read.error;
        if (changed) {
            log_->error("rules_invalid key=" + (read.error->key.empty() ? "-" : read.error->key) +
                        " reason=" + read.error->message);
            notice(Notice::Kind::Error, std::string(RULES_NOTICE_TITLE),
                   "rules.json was refused: " + read.error->text() +
                       "\n\nNo new trade is copied until it is fixed (exits still are).");
        }
        // Leaving here keeps rules_ and the limits in the send gate as they were; rules_error_
        // alone is what makes open_blocked stop the OPENs.
        return;
    }
    const bool was_refused = rules_error_.has_value();
    // Coming back from a refusal counts as a change even when the rules are the same. If rules A
    // are in force, the file is broken and then restored to A, read.rules equals rules_, yet the
    // log must still say that copying has rules again.
    const bool changed = read.rules != rules_ || was_refused;
    rules_error_.reset();
    rules_ = read.rules;
    // The gate holds its own copy of these two values, so they must be handed over whenever rules_
    // is replaced; otherwise the loss guard and the age limit would go on with the old ones.
    send_gate_->set_limit(rules_.daily_loss_limit);
    send_gate_->set_max_signal_age(rules_.max_signal_age_s);
    if (!changed) return;
    if (read.file_present) {
        log_->info("rules_loaded active=" + active_rules(rules_));
    } else {
        log_->info("rules_cleared");
    }
}

// Posted as a command because rules_ and its error belong to the engine thread. The check is
// forced, so an unchanged stamp does not stop the reread.
void CopyEngine::reload_rules() {
    post_command([this] { check_rules_file(true); });
}

void CopyEngine::save_rules(std::uint64_t id, CopyRules rules) {
    post_command([this, id, rules = std::move(rules)] { do_save_rules(id, rules); });
}

// Checks the rules before writing, so rules that rules_problem refuses never replace the file on
// disk. Whether refused, failed or saved, one answer with the request's id goes to the view, so
// the caller can match it.
void CopyEngine::do_save_rules(std::uint64_t id, const CopyRules& rules) {
    RulesSaveAnswer answer;
    answer.id = id;
    answer.error = rules_problem(rules);
    if (answer.error) {
        log_->warning(
            "rules_save_refused key=" + (answer.error->key.empty() ? "-" : answer.error->key) +
            " reason=" + answer.error->message);
    } else {
        // A small file, written when the trader presses Save: the wait is short and rare.
        try {
            files::write_file_atomic(rules_path(), json::dump_file(rules_to_json(rules)));
            // The saved rules come into force by being read back from the file, through the same
            // path as an edit by hand. Forcing it avoids waiting for the next periodic check.
            check_rules_file(true);
        } catch (const std::exception& e) {
            // The key stays empty because the failure belongs to no single rule.
            answer.error =
                RulesError{"", std::string("rules.json could not be saved: ") + e.what()};
            log_->error("rules_save_failed: " + std::string(e.what()));
        }
    }
    view_.add_rules_save(std::move(answer));
}

// Brings the wake time forward to the next guard read when that is due sooner. The conditions
// mirror those in rules_tick and must change with them. The in-flight test matters:
// next_guard_read_ moves on only when a read completes, so without it a time already past would be
// returned again and again while the terminal answers.
std::chrono::steady_clock::time_point CopyEngine::rules_wake_by(
    std::chrono::steady_clock::time_point until) const {
    if (send_gate_->limit().active() && connected_mt5_ && settings_.execution_enabled &&
        !guard_read_in_flight_ && next_guard_read_ < until)
        until = next_guard_read_;
    return until;
}

void CopyEngine::rules_tick() {
    if (stop_loop_.load()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_rules_check_) {
        // Counted from now and not from the missed deadline, so a late tick leads to one check,
        // not to a burst of overdue ones.
        next_rules_check_ = now + RULES_FILE_CHECK_EVERY;
        check_rules_file(false);
    }
    // The guard reads only while copying: attached, with Execution on.
    if (send_gate_->limit().active() && connected_mt5_ && settings_.execution_enabled &&
        !guard_read_in_flight_ && now >= next_guard_read_)
        submit_guard_read();
}

// The reasons that stop all OPENs, whatever their content. A refused rules file is named before a
// tripped guard when both hold.
std::optional<OpenSkip> CopyEngine::open_blocked() const {
    if (rules_error_) return OpenSkip{"rules_invalid", rules_error_->text()};
    if (const auto trip = send_gate_->trip())
        return OpenSkip{"loss_guard", loss_guard_detail(*trip)};
    return std::nullopt;
}

// The common end of a refused OPEN, whether the refusal came from the plan on the engine thread or
// from the job on the worker. The signal is finished here, so the caller has nothing more to
// record.
void CopyEngine::skip_open(SignalRecord& record, const std::string& key, const OpenSkip& skip) {
    log_->warning(open_skipped_line(key, skip));
    record.result = SignalResult::Skipped;
    record.reason = skip.reason();
    finish_signal(record);
}

// Decides what can be decided without the terminal. An empty answer means the signal is already
// logged and finished as skipped, so no job may be submitted for it. A returned plan can still be
// refused later by the checks in the job.
std::optional<OpenPlan> CopyEngine::plan_open_rules(const Json& msg, const OpenEvent& event,
                                                    double volume, SignalRecord& record) {
    OpenFacts facts;
    facts.master_symbol = event.symbol;
    facts.volume = volume;
    try {
        facts.sl = number_value(&event.sl, "sl");
    } catch (...) {
        facts.sl = 0.0;  // no readable stop-loss; without require_sl the job refuses it
    }
    facts.age_s = hub_clock_.age_s(msg, options_.wall_clock(), facts.ts_unreadable);

    // Planned before the global block is looked at, so that the record of a blocked signal still
    // shows the local symbol and volume it would have had.
    OpenPlan plan = plan_open(rules_, facts, settings_.sym_prefix, settings_.sym_suffix);
    record.local_symbol = plan.local_symbol;
    record.local_volume = plan.volume;
    // A global block replaces the plan's own reason: an OPEN that breaks a rule while the loss
    // guard has tripped is recorded as loss_guard.
    if (std::optional<OpenSkip> blocked = open_blocked()) plan.skip = std::move(blocked);
    if (plan.skip) {
        skip_open(record, event.ticket_key, *plan.skip);
        return std::nullopt;
    }
    // A cap is told with the volume traded, once the terminal has answered (note_open_volume).
    return plan;
}

std::function<std::optional<OpenSkip>()> CopyEngine::terminal_check_for(
    const OpenPlan& plan) const {
    // An empty function tells rules_checked_open_job that there is nothing to ask, which saves
    // reading the symbol and the positions for each OPEN.
    if (!needs_terminal_facts(rules_)) return {};
    const std::int64_t magic = values_.magic();
    // The magic, the rules and the plan are copied into the function because it runs on the
    // worker, while the engine thread may be replacing rules_. The check thus uses the rules that
    // the plan was made with.
    return [rules = rules_, plan, magic]() -> std::optional<OpenSkip> {
        return check_on_terminal(rules, plan,
                                 terminal_facts(read_open_facts(magic, plan.local_symbol)));
    };
}

// Wraps an OPEN job with its two late checks. The terminal check comes first and at_send last,
// directly before open(), so that what changed while the job waited in the queue is still seen.
// Either function may be empty, and a skip from the first leaves the second unasked.
TerminalJob CopyEngine::rules_checked_open_job(std::function<std::optional<OpenSkip>()> check,
                                               std::function<std::optional<OpenSkip>()> at_send,
                                               std::shared_ptr<PendingOpenSlot> slot,
                                               TerminalJob open) {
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
            // A skip travels as an ok result, since the terminal did not fail; a rule said no. The
            // "skipped" member is what open_skipped_in_job looks for, so the two must keep the
            // same keys.
            return WorkResult::ok(
                Json{{"skipped", {{"code", skip->code}, {"detail", skip->detail}}}});
        }
        return open();
    };
}

// Called with the result of a job from rules_checked_open_job. False means that nothing was
// touched and the result is an ordinary success or failure for the caller to handle; true means
// that the pending slot and the signal are both settled.
bool CopyEngine::open_skipped_in_job(const std::string& key,
                                     const std::shared_ptr<PendingOpenSlot>& slot,
                                     SignalRecord& record, const WorkResult& result) {
    const Json* skipped = result.is_ok() ? json::member(result.value, "skipped") : nullptr;
    if (skipped == nullptr) return false;
    pending_opens_.finish(key, slot);
    // No order went out, so these two times are simply the start and the end of the job that
    // refused it.
    record.send_called = result.started;
    record.answered = result.ended;
    skip_open(
        record, key,
        OpenSkip{(*skipped)["code"].get<std::string>(), (*skipped)["detail"].get<std::string>()});
    return true;
}

// ---------------------------------------------------------------------------------------------
// The daily loss guard

void CopyEngine::submit_guard_read() {
    // Set before the job is queued, so that the ticks in between do not queue more reads behind a
    // slow terminal. The completion clears it first, ahead of its early returns; otherwise one
    // failed read would end the guard's readings.
    guard_read_in_flight_ = true;
    // The reading reaches the guard on the worker, so that the next OPEN's job already sees a
    // trip; the engine thread then tells it and acts on it.
    struct GuardRead {
        std::optional<double> equity;
        std::optional<double> balance;
        LossGuard::Outcome outcome;
    };
    // Shared by the job, which fills it on the worker, and the completion, which reads it on the
    // engine thread after the job has ended. That order is why it needs no lock.
    auto read = std::make_shared<GuardRead>();
    submit_job(
        [read, gate = send_gate_, clock = options_.wall_clock] {
            const Json account = mt5::account_info();
            read->equity = number_member(account, "equity");
            read->balance = number_member(account, "balance");
            // A partial account record never reaches the guard: a missing equity taken as 0 would
            // look like a total loss.
            if (read->equity && read->balance)
                read->outcome = gate->observe({*read->equity, *read->balance, clock()});
            return WorkResult::ok(nullptr);
        },
        [this, read](const WorkResult& result) {
            guard_read_in_flight_ = false;
            // The interval runs from the end of the read, and failed reads wait for it too, so a
            // slow or absent terminal is not asked back to back.
            next_guard_read_ = std::chrono::steady_clock::now() + options_.loss_guard_every;
            if (!result.is_ok()) {
                log_->warning("loss_guard_read_failed: " + result.message);
                return;
            }
            // An account without these numbers is logged once and then kept quiet until a readable
            // one resets the flag. Failed jobs, by contrast, are logged each time.
            if (!read->equity || !read->balance) {
                if (!guard_unreadable_logged_)
                    log_->error("loss_guard_read_failed: the account shows no equity or balance");
                guard_unreadable_logged_ = true;
                return;
            }
            guard_unreadable_logged_ = false;
            const LossGuard::Outcome& outcome = read->outcome;
            // These outcomes are tested separately because one reading may bring several, such as
            // a new day that both clears the old trip and starts a new balance.
            if (outcome.trip_cleared) log_->info("loss_guard_cleared reason=new_day");
            if (outcome.day_started)
                log_->info("loss_guard_day_start balance=" + json::format_double(*read->balance));
            if (outcome.tripped) {
                log_->error(loss_guard_tripped_line(*outcome.tripped));
                if (outcome.tripped->action == GuardAction::CloseAll) close_all();
            }
        });
}

// Closes the positions that carry the copy magic, in one worker job, and leaves the others alone.
// The magic is read here, on the engine thread; when it cannot be read, nothing is submitted,
// since there would be no way to tell copies from other trades.
void CopyEngine::close_all() {
    std::int64_t magic = 0;
    try {
        magic = values_.magic();
    } catch (const std::exception& e) {
        log_->error(std::string("loss_guard_close_all_failed: ") + e.what());
        return;
    }
    log_->warning("loss_guard_close_all magic=" + std::to_string(magic));
    submit_job(
        [magic, log = log_] {
            // Stands ahead of the loop, so no position is touched unless this call returns.
            require_copy_magic(magic);
            Json closed = Json::array();
            Json failed = Json::array();
            for (const auto& [ticket, position] : mt5::positions_snapshot()) {
                if (position.magic != magic) continue;
                // Filled before the close, while the position's symbol, side and volume are at
                // hand; the signal record is built from this row later.
                Json row{{"ticket", ticket},
                         {"symbol", position.symbol},
                         {"side", position.type},
                         {"volume", position.volume}};
                // Caught per position, so that one refusal does not keep the remaining copies
                // open.
                try {
                    mt5::close_position(ticket, log);
                    if (const auto profit = mt5::closing_profit(ticket)) row["profit"] = *profit;
                    closed.push_back(std::move(row));
                } catch (const std::exception& e) {
                    row["reason"] = e.what();
                    failed.push_back(std::move(row));
                }
            }
            // The result is ok even when some closes failed. With three copies and one refused,
            // "closed" holds 2 rows and "failed" 1, and the last log line says count=2 failed=1.
            return WorkResult::ok(Json{{"closed", closed}, {"failed", failed}});
        },
        [this](const WorkResult& result) {
            if (!result.is_ok()) {
                log_->error("loss_guard_close_all_failed: " + result.message);
                return;
            }
            for (const Json& failure : result.value["failed"]) {
                log_->error("loss_guard_close_failed ticket=" + json::text_form(failure["ticket"]) +
                            " reason=" + json::text_form(failure["reason"]));
            }
            for (const Json& row : result.value["closed"]) record_guard_close(row, result, true);
            for (const Json& row : result.value["failed"]) record_guard_close(row, result, false);
            log_->warning(
                "loss_guard_closed count=" + std::to_string(result.value["closed"].size()) +
                " failed=" + std::to_string(result.value["failed"].size()));
        });
}

// Makes a signal record for a close that no hub message asked for, so it needs its own id and its
// fields come from the job's row. A missing volume or profit leaves the record's default.
void CopyEngine::record_guard_close(const Json& row, const WorkResult& result, bool closed) {
    SignalRecord record;
    record.id = ++next_signal_id_;
    record.event = "CLOSE_ALL";
    record.route = Route::Close;
    const SlaveTicket ticket = row["ticket"].get<SlaveTicket>();
    record.local_ticket = ticket;
    // The master ticket of its pair, when it has one.
    for (const auto& [key, paired] : mapping_.entries()) {
        if (paired == ticket) record.ticket_key = key;
    }
    record.local_symbol = row.value("symbol", std::string());
    record.side = row.value("side", std::string());
    if (const Json* v = json::member(row, "volume"); v != nullptr && v->is_number())
        record.local_volume = v->get<double>();
    if (const Json* p = json::member(row, "profit"); p != nullptr && p->is_number())
        record.profit = p->get<double>();
    // There is no arrival time, so the job's start stands in for it. The rows of one job share
    // these times: each shows the end of the whole job, not of its own close.
    record.received = result.started;
    record.send_called = result.started;
    record.answered = result.ended;
    record.result = closed ? SignalResult::Copied : SignalResult::Failed;
    record.reason = closed ? "loss_guard" : json::text_form(row["reason"]);
    finish_signal(std::move(record));
}

// Posted so that it takes its turn with the other commands. The line is logged only when the gate
// reports that it did resume.
void CopyEngine::resume_copying() {
    post_command([this] {
        if (send_gate_->resume()) log_->warning("loss_guard_resumed");
    });
}

// ---------------------------------------------------------------------------------------------
// Preview

void CopyEngine::preview_open(PreviewRequest request) {
    post_command([this, request = std::move(request)] { do_preview(request); });
}

// Runs the planning and terminal checks of a real OPEN without sending one. Each path gives the
// view one answer with the request's id: at once on an error or without a terminal, otherwise from
// the job's completion.
void CopyEngine::do_preview(const PreviewRequest& request) {
    PreviewAnswer answer;
    answer.id = request.id;
    answer.terminal_connected = connected_mt5_;
    OpenPlan plan;
    std::int64_t magic = 0;
    // The rules under edit when the request brings them, else those in force. The copy is used for
    // the plan and again after the terminal has answered, so a reload in between cannot mix two
    // sets of rules.
    const CopyRules rules = request.rules.value_or(rules_);
    try {
        OpenFacts facts;
        facts.master_symbol = request.symbol;
        facts.volume = calc_volume(request.lot);
        facts.sl = request.sl;
        plan = plan_open(rules, facts, settings_.sym_prefix, settings_.sym_suffix);
        magic = values_.magic();
        answer.local_symbol = plan.local_symbol;
        answer.scaled_volume = facts.volume;
        if (plan.capped_from) answer.capped_volume = plan.volume;
    } catch (const std::exception& e) {
        answer.error = e.what();
        view_.add_preview(std::move(answer));
        return;
    }
    answer.skip = open_blocked();
    if (answer.skip && answer.skip->code == "rules_invalid" && request.rules) answer.skip.reset();
    if (!answer.skip) answer.skip = plan.skip;
    // Without a terminal the answer still carries the local symbol, the volumes planned so far and
    // any skip; only the symbol's volume limits and the volume to send are left out.
    if (!connected_mt5_) {
        view_.add_preview(std::move(answer));
        return;
    }
    submit_job(
        [magic, symbol = plan.local_symbol] {
            return WorkResult::ok(read_open_facts(magic, symbol));
        },
        [this, answer, plan, rules](const WorkResult& result) mutable {
            if (!result.is_ok()) {
                answer.error = result.message;
            } else {
                const TerminalFacts facts = terminal_facts(result.value);
                answer.volumes = facts.volumes;
                const Json& record = result.value["symbol"];
                if (record.is_object()) {
                    // The planned volume fitted to this symbol's own record, so it can differ from
                    // both the scaled and the capped volume.
                    answer.sent_volume = mt5::normalize_volume_for(&record, plan.volume);
                } else {
                    answer.error = "symbol not found: " + plan.local_symbol;
                }
                // An earlier reason stands: the open copies are judged only when nothing has
                // refused the trade yet.
                if (!answer.skip) answer.skip = check_on_terminal(rules, plan, facts);
            }
            view_.add_preview(std::move(answer));
        });
}

}  // namespace copier::engine
