/*
 * Keeps the copy rules from rules.json in force, decides whether an OPEN is skipped, and watches
 * the account for the daily loss limit. tick drives the recurring work: it re-reads the file when
 * its stamp changes and starts guard reads. An OPEN is judged by plan_open from what the engine
 * holds, then by the closures from terminal_check and send_check, which are run later. send_gate_
 * is the state shared with worker jobs, so limits, the signal age and the hub offset are passed on
 * to it whenever they change. save and preview answer through ctx_.view.
 */
#include "engine/rules.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/utils.h"
#include "engine/text_values.h"
#include "mt5/mt5_adapter.h"
#include "mt5/volume_rules.h"

namespace copier::engine {

using json::Json;

namespace {

constexpr std::string_view RULES_NOTICE_TITLE = "Copy rules";

// The names of the rules in force, for the log: "symbol_map,max_lot_per_order,...".
std::string active_rules(const CopyRules& rules) {
    // An empty list or a limit of 0 means the rule is off and is left out; with all of them off
    // the log says "none".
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
    // Symbols are compared without regard to ASCII case, so a position on "eurusd" counts for
    // "EURUSD". Positions with another magic count in neither total.
    const std::string wanted = ascii_upper(symbol);
    for (const auto& [ticket, position] : mt5::positions_snapshot()) {
        if (position.magic != magic) continue;
        ++all;
        if (ascii_upper(position.symbol) == wanted) ++on_symbol;
    }
    return {all, on_symbol};
}

// The terminal's facts for an OPEN on `symbol`, read on the worker; the symbol's record too.
TerminalFacts read_open_facts(std::int64_t magic, const std::string& symbol,
                              std::optional<Json>* symbol_record = nullptr) {
    TerminalFacts facts;
    const std::optional<Json> record = mt5::symbol_record(symbol);
    // Without a usable record, volumes keeps its default, while the copies are still counted. The
    // raw record is handed out as well, so that preview can fit a volume to it without asking the
    // terminal twice.
    if (record && record->is_object()) facts.volumes = symbol_volumes(*record);
    const auto [all, on_symbol] = count_copies(magic, symbol);
    facts.open_copies = all;
    facts.open_copies_symbol = on_symbol;
    if (symbol_record) *symbol_record = record;
    return facts;
}

// What the Preview reads on the worker: the facts, and the volume fitted to the symbol's limits
// (nothing when the terminal does not know the symbol).
struct PreviewRead {
    TerminalFacts facts;
    std::optional<double> sent_volume;
};

std::optional<double> number_member(const Json& record, std::string_view key) {
    const Json* value = json::member(record, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

}  // namespace

Rules::Rules(EngineContext& ctx, std::function<void()> close_copies)
    : ctx_(ctx), close_copies_(std::move(close_copies)) {}

std::filesystem::path Rules::path() const {
    return rules_path_beside(ctx_.options.paths.settings_path);
}

void Rules::load_at_start() {
    check_file(true);
    // Remembers the outcome of the first read: rules, error and whether the file was there. Later
    // reloads do not touch it.
    initial_ = RulesRead{rules_, error_, stamp_ && stamp_->exists};
}

void Rules::check_file(bool force) {
    const std::filesystem::path file = path();
    FileStamp stamp;
    std::error_code ec;
    // A missing file keeps the default time and size, so creating or deleting rules.json changes
    // the stamp just as an edit does.
    stamp.exists = std::filesystem::exists(file, ec);
    if (stamp.exists) {
        stamp.written = std::filesystem::last_write_time(file, ec);
        stamp.size = std::filesystem::file_size(file, ec);
    }
    if (!force && stamp_ && *stamp_ == stamp) return;
    // The stamp is taken before the file is read. An edit that lands in between differs from the
    // stored stamp and is picked up at the next check; taken afterwards, it would be missed.
    stamp_ = stamp;
    apply(read_rules_file(file));
}

void Rules::apply(const RulesRead& read) {
    if (read.error) {
        // The rules in force stay (the loss guard keeps its limit), and every OPEN stops until
        // the file is fixed: a trader who wrote rules must never trade without them.
        const bool changed = error_ != read.error;
        error_ = read.error;
        if (changed) {
            ctx_.log->error(
                "rules_invalid key=" + (read.error->key.empty() ? "-" : read.error->key) +
                " reason=" + read.error->message);
            ctx_.notice(Notice::Kind::Error, std::string(RULES_NOTICE_TITLE),
                        "rules.json was refused: " + read.error->text() +
                            "\n\nNo new trade is copied until it is fixed (exits still are).");
        }
        return;
    }
    const bool was_refused = error_.has_value();
    // Leaving the refused state counts as a change even if the rules equal those in force, so the
    // log shows that OPENs are allowed by the file again.
    const bool changed = read.rules != rules_ || was_refused;
    error_.reset();
    rules_ = read.rules;
    // Both values go to the gate before the early return, so the gate matches rules_ after every
    // accepted read, changed or not.
    send_gate_->set_limit(rules_.daily_loss_limit);
    send_gate_->set_max_signal_age(rules_.max_signal_age_s);
    if (!changed) return;
    if (read.file_present) {
        ctx_.log->info("rules_loaded active=" + active_rules(rules_));
    } else {
        ctx_.log->info("rules_cleared");
    }
}

std::chrono::steady_clock::time_point Rules::wake_by(std::chrono::steady_clock::time_point until,
                                                     bool attached) const {
    // Same conditions as in tick, and the two must stay in step. While a read is in flight
    // next_guard_read_ still lies in the past, because only the result moves it; without the
    // in-flight test the caller would be woken at once, over and over.
    if (send_gate_->limit().active() && attached && ctx_.settings.execution_enabled &&
        !guard_read_in_flight_ && next_guard_read_ < until)
        until = next_guard_read_;
    return until;
}

void Rules::tick(bool attached) {
    if (ctx_.stopping.load()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_check_) {
        next_check_ = now + RULES_FILE_CHECK_EVERY;
        check_file(false);
    }
    // The guard reads only while copying: attached, with Execution on.
    if (send_gate_->limit().active() && attached && ctx_.settings.execution_enabled &&
        !guard_read_in_flight_ && now >= next_guard_read_)
        submit_guard_read();
}

std::optional<OpenSkip> Rules::open_blocked() const {
    // The file's error comes before the loss guard, so when both apply the skip is reported as
    // "rules_invalid".
    if (error_) return OpenSkip{"rules_invalid", error_->text()};
    if (const auto trip = send_gate_->trip())
        return OpenSkip{"loss_guard", loss_guard_detail(*trip)};
    return std::nullopt;
}

OpenPlan Rules::plan_open(const Json& msg, const OpenEvent& event, double volume) const {
    OpenFacts facts;
    facts.master_symbol = event.symbol;
    facts.volume = volume;
    try {
        facts.sl = number_value(&event.sl, "sl");
    } catch (...) {
        facts.sl = 0.0;  // no readable stop-loss; without require_sl the job refuses it
    }
    facts.age_s = hub_clock_.age_s(msg, ctx_.options.wall_clock(), facts.ts_unreadable);

    OpenPlan plan =
        engine::plan_open(rules_, facts, ctx_.settings.sym_prefix, ctx_.settings.sym_suffix);
    // A general block replaces whatever reason the plan found for itself. The rest of the plan,
    // such as the local symbol, is still returned.
    if (std::optional<OpenSkip> blocked = open_blocked()) plan.skip = std::move(blocked);
    return plan;
}

OpenCheck Rules::terminal_check(const OpenPlan& plan) const {
    // An empty check means no rule needs the terminal, which spares the OPEN a read of symbol and
    // positions.
    if (!needs_terminal_facts(rules_)) return {};
    const std::int64_t magic = ctx_.values.magic();
    // Rules, plan and magic are captured by value because the check runs later on the worker,
    // while the engine thread may load new rules. The OPEN is judged by the rules it was planned
    // under, but the copies are counted when the check runs.
    return [rules = rules_, plan, magic]() -> std::optional<OpenSkip> {
        return check_on_terminal(rules, plan, read_open_facts(magic, plan.local_symbol));
    };
}

OpenCheck Rules::send_check(const Json& msg) const {
    // The hub's time stamp, for the signal's age at the moment it is sent.
    const Json* ts = json::member(msg, "ts");
    const std::optional<double> stamped = json::is_empty(ts) ? std::nullopt : hub_ts_seconds(*ts);
    // The stamp is fixed now but the clock is read when the check runs, so time spent waiting
    // counts towards the age. For a signal stamped at 100 s, planned at 102 and sent at 109, the
    // gate is given 109. It also sees a loss guard trip that came after planning.
    return [gate = send_gate_, stamped, clock = ctx_.options.wall_clock] {
        return gate->open_blocked(stamped, clock());
    };
}

void Rules::observe_hub_clock(const Json& msg, WallTime received) {
    hub_clock_.observe(msg, received);
    // The worker's age check goes through the gate and not hub_clock_, so each new offset has to
    // be copied over.
    send_gate_->set_hub_offset(hub_clock_.offset_s());
}

void Rules::observe_trade_stamp(const Json& msg, WallTime received, std::string_view event) {
    const auto back = hub_clock_.observe_trade(msg, received);
    // No value means the stamp did not show the clock stepping back, and the gate keeps the offset
    // it has. The log rounds to whole seconds: 2.6 becomes 3.
    if (!back) return;
    ctx_.log->warning("hub_clock_stepped_back by=" + std::to_string(std::llround(*back)) +
                      "s event=" + std::string(event));
    send_gate_->set_hub_offset(hub_clock_.offset_s());
}

// ---------------------------------------------------------------------------------------------
// The daily loss guard

void Rules::submit_guard_read() {
    // Set before the job is submitted and cleared only in its callback, so that at most one guard
    // read runs at a time, however slow the terminal is.
    guard_read_in_flight_ = true;
    // The reading reaches the guard on the worker, so that the next OPEN's job already sees a
    // trip; the engine thread then tells it and acts on it.
    struct GuardRead {
        std::optional<double> equity;
        std::optional<double> balance;
        LossGuard::Outcome outcome;
    };
    ctx_.submit(
        [gate = send_gate_, clock = ctx_.options.wall_clock] {
            GuardRead read;
            const Json account = mt5::account_info();
            read.equity = number_member(account, "equity");
            read.balance = number_member(account, "balance");
            // Both numbers are needed for a reading. If either is missing the guard is not fed,
            // and its state stays as it was.
            if (read.equity && read.balance)
                read.outcome = gate->observe({*read.equity, *read.balance, clock()});
            return read;
        },
        [this](const JobResult<GuardRead>& result) {
            guard_read_in_flight_ = false;
            // The interval counts from the end of a read, failed ones included. With an interval
            // of 10 s and a read that takes 3 s, the next starts 13 s after the last at the
            // earliest, so a slow terminal is not flooded and a failed read is tried again.
            next_guard_read_ = std::chrono::steady_clock::now() + ctx_.options.loss_guard_every;
            if (!result.ok()) {
                ctx_.log->warning("loss_guard_read_failed: " + result.error);
                return;
            }
            const GuardRead& read = *result.value;
            if (!read.equity || !read.balance) {
                // Logged once per spell of unreadable accounts; the next good reading resets the
                // flag. Otherwise the same error would be repeated at every interval.
                if (!guard_unreadable_logged_)
                    ctx_.log->error(
                        "loss_guard_read_failed: the account shows no equity or balance");
                guard_unreadable_logged_ = true;
                return;
            }
            guard_unreadable_logged_ = false;
            const LossGuard::Outcome& outcome = read.outcome;
            // One reading can carry several events. They are logged in the order clear, new day,
            // trip, so a trip from the same reading comes last.
            if (outcome.trip_cleared) ctx_.log->info("loss_guard_cleared reason=new_day");
            if (outcome.day_started)
                ctx_.log->info("loss_guard_day_start balance=" +
                               json::format_double(*read.balance));
            if (outcome.tripped) {
                ctx_.log->error(loss_guard_tripped_line(*outcome.tripped));
                // The gate already blocks new OPENs at this point; closing the open copies is the
                // extra step for the CloseAll action alone.
                if (outcome.tripped->action == GuardAction::CloseAll) close_copies_();
            }
        });
}

void Rules::resume() {
    // Logged only when the gate reports that it did resume something.
    if (send_gate_->resume()) ctx_.log->warning("loss_guard_resumed");
}

// ---------------------------------------------------------------------------------------------
// Preview

void Rules::save(std::uint64_t id, const CopyRules& rules) {
    RulesSaveAnswer answer;
    answer.id = id;
    // Checked before writing, so refused rules never reach rules.json and those in force stay as
    // they are.
    answer.error = rules_problem(rules);
    if (answer.error) {
        ctx_.log->warning(
            "rules_save_refused key=" + (answer.error->key.empty() ? "-" : answer.error->key) +
            " reason=" + answer.error->message);
    } else {
        // A small file, written when the trader presses Save: the wait is short and rare.
        try {
            files::write_file_atomic(path(), json::dump_file(rules_to_json(rules)));
            // Reads the file back at once, so that the saved rules take effect through the same
            // path as a hand edit, without waiting for the next check in tick.
            check_file(true);
        } catch (const std::exception& e) {
            answer.error =
                RulesError{"", std::string("rules.json could not be saved: ") + e.what()};
            ctx_.log->error("rules_save_failed: " + std::string(e.what()));
        }
    }
    // Every outcome is answered under the request's id: saved, refused or failed to write.
    ctx_.view.add_rules_save(std::move(answer));
}

void Rules::preview(const PreviewRequest& request, bool attached) {
    PreviewAnswer answer;
    answer.id = request.id;
    answer.terminal_connected = attached;
    OpenPlan plan;
    std::int64_t magic = 0;
    // The request may bring rules that are not saved yet; without them the rules in force are
    // used. A copy is taken because the job's callback needs them after this method has returned.
    const CopyRules rules = request.rules.value_or(rules_);
    try {
        OpenFacts facts;
        facts.master_symbol = request.symbol;
        facts.volume = calc_volume(ctx_.settings, ctx_.values, request.lot);
        facts.sl = request.sl;
        plan = engine::plan_open(rules, facts, ctx_.settings.sym_prefix, ctx_.settings.sym_suffix);
        magic = ctx_.values.magic();
        answer.local_symbol = plan.local_symbol;
        answer.scaled_volume = facts.volume;
        // Both figures are shown when the cap applies: a scaled volume of 2.0 cut to 1.0 gives
        // scaled_volume 2.0 and capped_volume 1.0. Without a cap capped_volume stays unset.
        if (plan.capped_from) answer.capped_volume = plan.volume;
    } catch (const std::exception& e) {
        answer.error = e.what();
        ctx_.view.add_preview(std::move(answer));
        return;
    }
    answer.skip = open_blocked();
    // An error in the file on disk says nothing about the rules the request brought along, so it
    // is not shown as their reason to skip.
    if (answer.skip && answer.skip->code == "rules_invalid" && request.rules) answer.skip.reset();
    if (!answer.skip) answer.skip = plan.skip;
    // Without a terminal the answer ends here, with the symbol, the scaled volume and any skip,
    // but no volume limits and no fitted volume.
    if (!attached) {
        ctx_.view.add_preview(std::move(answer));
        return;
    }
    ctx_.submit(
        [magic, symbol = plan.local_symbol, volume = plan.volume] {
            PreviewRead read;
            std::optional<Json> record;
            read.facts = read_open_facts(magic, symbol, &record);
            // Takes the plan's volume, which is after any cap, so the preview shows the figure
            // once fitted to the symbol.
            if (record && record->is_object())
                read.sent_volume = mt5::normalize_volume_for(&*record, volume);
            return read;
        },
        [this, answer, plan, rules](const JobResult<PreviewRead>& result) mutable {
            if (!result.ok()) {
                answer.error = result.error;
            } else {
                const TerminalFacts& facts = result.value->facts;
                answer.volumes = facts.volumes;
                if (result.value->sent_volume) {
                    answer.sent_volume = result.value->sent_volume;
                } else {
                    answer.error = "symbol not found: " + plan.local_symbol;
                }
                // The terminal's reason is asked for last. A skip found earlier, from a block or
                // from the plan, is kept.
                if (!answer.skip) answer.skip = check_on_terminal(rules, plan, facts);
            }
            ctx_.view.add_preview(std::move(answer));
        });
}

}  // namespace copier::engine
