#include "engine/terminal_link.h"

#include <utility>

#include "core/errors.h"
#include "core/utils.h"
#include "engine/profiles.h"
#include "engine/text_values.h"
#include "engine/user_text.h"
#include "mt5/mt5_adapter.h"

namespace copier::engine {

using json::Json;

namespace {

// The failure of Connect MT5 as the log says it, and as the notice says it.
constexpr std::string_view MT5_INITIALIZE_FAILED = "MT5 initialize failed (ver logs).";
constexpr std::string_view MT5_INITIALIZE_FAILED_NOTICE =
    QT_TRANSLATE_NOOP("Notice", "MT5 initialize failed (see logs).");

std::string record_text(const Json& record, std::string_view key) {
    const Json* value = json::member(record, key);
    return value ? json::text_form(*value) : std::string("None");
}

std::optional<std::string> optional_text(const std::string& text) {
    std::string stripped(utils::trim(text));
    if (stripped.empty()) return std::nullopt;
    return stripped;
}

TerminalView read_terminal_view(Json account) {
    TerminalView view;
    view.account = std::move(account);
    try {
        view.terminal = mt5::terminal_info();
    } catch (...) {
        view.terminal = Json::object();
    }
    try {
        view.trade_allowed = mt5::terminal_trade_allowed();
    } catch (...) {
        // A failed query leaves the label as it was.
    }
    return view;
}

// Check and the periodic refresh: the account record and what goes with it.
TerminalView read_terminal_view_job() {
    return read_terminal_view(mt5::account_info());
}

// "Enabled" / "Disabled"; nothing when the query failed.
std::optional<std::string> autotrading_text(const TerminalView& view) {
    if (!view.trade_allowed) return std::nullopt;
    return *view.trade_allowed ? "Enabled" : "Disabled";
}

// On the terminal worker: the positions recovery pairs.
PositionsRead read_positions() {
    PositionsRead read;
    try {
        for (const auto& [ticket, position] : mt5::positions_snapshot()) {
            read.positions.push_back({ticket, position.magic, position.comment});
        }
    } catch (const std::exception& e) {
        read.positions.clear();
        read.failure = e.what();
    } catch (...) {
        read.positions.clear();
        read.failure = "unknown failure";
    }
    return read;
}

// What Connect MT5's job answers once the terminal is attached.
struct Attached {
    TerminalView view;
    PositionsRead positions;
};

}  // namespace

TerminalLink::TerminalLink(EngineContext& ctx, Trades& trades) : ctx_(ctx), trades_(trades) {}

void TerminalLink::connect() {
    const Settings& settings = ctx_.settings;
    // A field it needs holds no valid value: refused like a failed attempt, and told once while
    // retrying.
    if (const auto problems = ctx_.values.problems_for(SettingsUse::ConnectMt5);
        !problems.empty()) {
        std::string reason;
        for (const SettingProblem& p : problems) reason += p.line() + "\n";
        if (connect_failure_is_new(reason)) ctx_.refused_by_settings(SettingsUse::ConnectMt5);
        return;
    }
    if (auto other = profile_with_same_magic()) {
        report_connect_failure("mt5_connect_refused: ",
                               magic_in_use_text(ctx_.values.magic(), *other));
        return;
    }
    const std::optional<std::string> terminal_path = optional_text(settings.terminal_path);
    const std::optional<std::string> expected_login = optional_text(ctx_.values.expected_login());
    // Attempts that repeat a failure already logged leave the adapter's lines out too.
    logging::LoggerPtr adapter_log = last_connect_failure_ ? nullptr : ctx_.log;
    connect_in_flight_ = true;
    ctx_.submit(
        [log = adapter_log, terminal_path, expected_login] {
            if (!mt5::connect(log, terminal_path, expected_login))
                throw RuntimeError(std::string(MT5_INITIALIZE_FAILED));
            Attached attached;
            attached.view = read_terminal_view(mt5::account_info());
            attached.positions = read_positions();
            return attached;
        },
        [this](const JobResult<Attached>& result) {
            connect_in_flight_ = false;
            if (result.ok()) {
                const Attached& done = *result.value;
                // Recovered pairs are in the mapping before the terminal gate lets the next
                // trade event through: both happen in this one step of the engine thread.
                attached_ = true;
                account_record_ = done.view.account;
                terminal_record_ = done.view.terminal;
                if (auto text = autotrading_text(done.view)) autotrading_ = *text;
                next_refresh_ = std::chrono::steady_clock::now() + TERMINAL_REFRESH_EVERY;
                const std::string connected_line =
                    "mt5_connected login=" + record_text(account_record_, "login") +
                    " server=" + record_text(account_record_, "server");
                // A retry that finds the same block again says nothing: the block was told.
                const bool after_block =
                    retry_ && last_connect_failure_ && trades_.mapping_generation().blocked();
                if (!after_block) ctx_.log->info(connected_line);
                // Pairs of another account block copying; recovery adopts only copies made
                // since the last reset.
                const PositionsRead& positions = done.positions;
                const MappingGeneration::ConnectOutcome generation =
                    trades_.mapping_generation().on_connect(
                        account_record_, positions.failure ? nullptr : &positions.positions,
                        trades_.mapping(), utils::utc_iso());
                if (generation.blocked) {
                    // Refused like a failed attempt: the next one waits for the retry period.
                    attached_ = false;
                    if (connect_failure_is_new(generation.log_line)) {
                        if (after_block) ctx_.log->info(connected_line);
                        ctx_.log->error(generation.log_line);
                        ctx_.notice(Notice::Kind::Error, generation.notice.title,
                                    generation.notice.text);
                    }
                } else {
                    if (after_block) ctx_.log->info(connected_line);
                    last_connect_failure_.reset();
                    recover_mapping(positions, generation.adopt_above);
                }
            } else {
                attached_ = false;
                report_connect_failure("mt5_connect_failed: ", result.error);
            }
        });
}

bool TerminalLink::connect_failure_is_new(const std::string& reason) {
    // Every failed or refused attempt waits for the retry period before the next one.
    next_try_ = std::chrono::steady_clock::now() + retry_.value_or(std::chrono::milliseconds(0));
    // While retrying, a failure is told once until it changes.
    if (!retry_) return true;
    if (last_connect_failure_ == reason) return false;
    last_connect_failure_ = reason;
    return true;
}

void TerminalLink::report_connect_failure(std::string_view line_prefix,
                                          const std::string& message) {
    if (!connect_failure_is_new(message)) return;
    ctx_.log->error(std::string(line_prefix) + message);
    // The log line keeps its words; the trader reads them in the window's language.
    ctx_.notice(
        Notice::Kind::Error, "MT5",
        message == MT5_INITIALIZE_FAILED ? std::string(MT5_INITIALIZE_FAILED_NOTICE) : message);
}

void TerminalLink::keep_attached(std::chrono::milliseconds retry_every) {
    retry_ = retry_every;
    next_try_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point TerminalLink::wake_by(
    std::chrono::steady_clock::time_point until) const {
    if (attached_ && !refresh_in_flight_ && next_refresh_ < until) until = next_refresh_;
    if (retry_ && !attached_ && !connect_in_flight_ && next_try_ < until) until = next_try_;
    return until;
}

void TerminalLink::tick() {
    if (ctx_.stopping.load()) return;
    const auto now = std::chrono::steady_clock::now();
    // The periodic read of the terminal's records and its AutoTrading permission.
    if (attached_ && !refresh_in_flight_ && now >= next_refresh_) submit_refresh();
    // The next try of Connect MT5 (keep_attached).
    if (retry_ && !attached_ && !connect_in_flight_ &&
        std::chrono::steady_clock::now() >= next_try_)
        connect();
}

void TerminalLink::recover_mapping(const PositionsRead& read,
                                   std::optional<SlaveTicket> adopt_above) {
    if (read.failure) {
        ctx_.log->error("mapping_recovery_failed: positions could not be read: " + *read.failure);
        return;
    }
    MappingRecovery plan;
    try {
        const std::int64_t magic = ctx_.values.magic();
        plan = plan_mapping_recovery(read.positions, magic, trades_.mapping(),
                                     trades_.pending_opens(), adopt_above);
    } catch (const std::exception& e) {
        ctx_.log->error(std::string("mapping_recovery_failed: ") + e.what());
        return;
    }
    for (const TicketMapping::Entry& pair : plan.recovered) {
        ctx_.log->warning(mapping_recovered_line(pair));
        trades_.store_pair(pair.first, pair.second);
    }
    unmapped_positions_ = plan.unmapped.size();
    if (!plan.unmapped.empty()) {
        ++unmapped_reports_;
        ctx_.log->warning(unmapped_positions_line(plan.unmapped));
    }
}

void TerminalLink::check() {
    ctx_.submit(read_terminal_view_job, [this](const JobResult<TerminalView>& result) {
        if (result.ok()) {
            const Json& account = result.value->account;
            ctx_.log->info("mt5_ok login=" + record_text(account, "login") +
                           " balance=" + record_text(account, "balance"));
            auto text = autotrading_text(*result.value);
            if (attached_ && text) autotrading_ = *text;
        } else {
            ctx_.log->error("mt5_check_failed: " + result.error);
            ctx_.notice(Notice::Kind::Error, "MT5", result.error);
        }
    });
}

void TerminalLink::detect_symbols() {
    if (!attached_) {
        ctx_.notice(Notice::Kind::Warning, "MT5",
                    QT_TRANSLATE_NOOP("Notice", "Connect MT5 first."));
        return;
    }
    ctx_.submit([] { return mt5::list_symbol_names(); },
                [this](const JobResult<std::vector<std::string>>& result) {
                    if (!result.ok()) {
                        ctx_.log->error("symbols_detect_failed: " + result.error);
                        ctx_.notice(Notice::Kind::Error, QT_TRANSLATE_NOOP("Notice", "Symbols"),
                                    result.error);
                        return;
                    }
                    const std::vector<std::string>& symbols = *result.value;
                    const std::size_t count = symbols.size();
                    ctx_.log->info("symbols_detected count=" + std::to_string(count));
                    std::string names;
                    std::size_t shown = 0;
                    for (const std::string& name : symbols) {
                        if (shown++ == 30) break;
                        names += "\n" + name;
                    }
                    ctx_.notice(Notice::Kind::Info, QT_TRANSLATE_NOOP("Notice", "Symbols"),
                                UserText{QT_TRANSLATE_NOOP("Notice", "Total: %1\n\nFirst 30:%2"),
                                         {std::to_string(count), names}});
                });
}

void TerminalLink::submit_refresh() {
    refresh_in_flight_ = true;
    ctx_.submit(read_terminal_view_job, [this](const JobResult<TerminalView>& result) {
        refresh_in_flight_ = false;
        next_refresh_ = std::chrono::steady_clock::now() + TERMINAL_REFRESH_EVERY;
        if (!result.ok() || !attached_) return;
        account_record_ = result.value->account;
        terminal_record_ = result.value->terminal;
        if (auto text = autotrading_text(*result.value)) autotrading_ = *text;
    });
}

std::optional<std::string> TerminalLink::profile_with_same_magic() const {
    std::int64_t magic = 0;
    try {
        magic = ctx_.values.magic();
    } catch (...) {
        return std::nullopt;  // Connect MT5 reports a magic that is not valid
    }
    if (ctx_.options.data_root.empty()) return std::nullopt;
    return other_profile_with_magic(ctx_.options.data_root, ctx_.options.profile, magic);
}

}  // namespace copier::engine
