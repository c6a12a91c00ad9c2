// The terminal actions (Connect MT5 with the recovery of missing pairs, Check, Detect symbols)
// and the refresh of what the status and HELLO show of the terminal. Every terminal call runs on
// the terminal worker; the engine thread only submits and reads results.

#include <utility>

#include "core/errors.h"
#include "core/utils.h"
#include "engine/copy_engine.h"
#include "engine/profiles.h"
#include "engine/text_values.h"
#include "engine/user_text.h"
#include "mt5/mt5_adapter.h"

namespace copier::engine {

namespace {

// The failure of Connect MT5 as the log says it, and as the notice says it.
constexpr std::string_view MT5_INITIALIZE_FAILED = "MT5 initialize failed (ver logs).";
constexpr std::string_view MT5_INITIALIZE_FAILED_NOTICE =
    QT_TRANSLATE_NOOP("Notice", "MT5 initialize failed (see logs).");

}  // namespace

using json::Json;

namespace {

std::string record_text(const Json& record, std::string_view key) {
    const Json* value = json::member(record, key);
    return value ? json::text_form(*value) : std::string("None");
}

std::optional<std::string> optional_text(const std::string& text) {
    std::string stripped(strip_blanks(text));
    if (stripped.empty()) return std::nullopt;
    return stripped;
}

// What the status and HELLO show of the terminal, read on the worker.
struct TerminalView {
    Json account = Json::object();
    Json terminal = Json::object();
    std::optional<bool> trade_allowed;  // nothing when the query failed
};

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

Json terminal_view_value(const TerminalView& view) {
    Json value = Json::object();
    value["account"] = view.account;
    value["terminal"] = view.terminal;
    value["trade_allowed"] = view.trade_allowed ? Json(*view.trade_allowed) : Json(nullptr);
    return value;
}

// Check and the periodic refresh: the account record and what goes with it.
WorkResult read_terminal_view_job() {
    return WorkResult::ok(terminal_view_value(read_terminal_view(mt5::account_info())));
}

// "Enabled" / "Disabled" from a terminal view; nothing when the query failed.
std::optional<std::string> autotrading_text(const Json& view) {
    const Json& allowed = view["trade_allowed"];
    if (!allowed.is_boolean()) return std::nullopt;
    return allowed.get<bool>() ? "Enabled" : "Disabled";
}

}  // namespace

void CopyEngine::do_connect_mt5() {
    if (refused_by_settings(SettingsUse::ConnectMt5)) {
        next_terminal_try_ = std::chrono::steady_clock::now() +
                             terminal_retry_.value_or(std::chrono::milliseconds(0));
        return;
    }
    if (auto other = profile_with_same_magic()) {
        report_connect_failure("mt5_connect_refused: ", magic_in_use_text(values_.magic(), *other));
        return;
    }
    const std::optional<std::string> terminal_path = optional_text(settings_.terminal_path);
    const std::optional<std::string> expected_login = optional_text(values_.expected_login());
    // Filled by the job, read by its completion once the job has ended.
    auto positions = std::make_shared<PositionsRead>();
    // Attempts that repeat a failure already logged leave the adapter's lines out too.
    logging::LoggerPtr adapter_log = last_connect_failure_ ? nullptr : log_;
    connect_in_flight_ = true;
    submit_job(
        [log = adapter_log, terminal_path, expected_login, positions] {
            if (!mt5::connect(log, terminal_path, expected_login))
                return WorkResult::err(std::string(MT5_INITIALIZE_FAILED));
            TerminalView view = read_terminal_view(mt5::account_info());
            *positions = read_positions();
            return WorkResult::ok(terminal_view_value(view));
        },
        [this, positions](const WorkResult& result) {
            connect_in_flight_ = false;
            if (result.is_ok()) {
                last_connect_failure_.reset();
                // Recovered pairs are in the mapping before the terminal gate lets the next
                // trade event through: both happen in this one step of the engine thread.
                connected_mt5_ = true;
                account_record_ = result.value["account"];
                terminal_record_ = result.value["terminal"];
                if (auto text = autotrading_text(result.value)) autotrading_status_ = *text;
                next_refresh_ = std::chrono::steady_clock::now() + TERMINAL_REFRESH_EVERY;
                log_->info("mt5_connected login=" + record_text(account_record_, "login") +
                           " server=" + record_text(account_record_, "server"));
                // Pairs of another account block copying; recovery adopts only copies made
                // since the last reset.
                const MappingGeneration::ConnectOutcome generation =
                    mapping_generation_->on_connect(
                        account_record_, positions->failure ? nullptr : &positions->positions,
                        mapping_, utils::utc_iso());
                if (generation.blocked) {
                    connected_mt5_ = false;
                    log_->error(generation.log_line);
                    notice(Notice::Kind::Error, generation.notice.title, generation.notice.text);
                } else {
                    recover_mapping(*positions, generation.adopt_above);
                }
            } else {
                connected_mt5_ = false;
                report_connect_failure("mt5_connect_failed: ", result.message);
            }
        });
}

void CopyEngine::report_connect_failure(std::string_view line_prefix, const std::string& message) {
    next_terminal_try_ =
        std::chrono::steady_clock::now() + terminal_retry_.value_or(std::chrono::milliseconds(0));
    // While retrying, a failure is told once until it changes.
    if (terminal_retry_) {
        if (last_connect_failure_ == message) return;
        last_connect_failure_ = message;
    }
    log_->error(std::string(line_prefix) + message);
    // The log line keeps its words; the trader reads them in the window's language.
    notice(Notice::Kind::Error, "MT5",
           message == MT5_INITIALIZE_FAILED ? std::string(MT5_INITIALIZE_FAILED_NOTICE) : message);
}

void CopyEngine::retry_terminal_if_due() {
    if (!terminal_retry_ || connected_mt5_ || connect_in_flight_ || stop_loop_.load()) return;
    if (std::chrono::steady_clock::now() < next_terminal_try_) return;
    do_connect_mt5();
}

CopyEngine::PositionsRead CopyEngine::read_positions() {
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

void CopyEngine::recover_mapping(const PositionsRead& read,
                                 std::optional<SlaveTicket> adopt_above) {
    if (read.failure) {
        log_->error("mapping_recovery_failed: positions could not be read: " + *read.failure);
        return;
    }
    MappingRecovery plan;
    try {
        const std::int64_t magic = values_.magic();
        plan = plan_mapping_recovery(read.positions, magic, mapping_, pending_opens_, adopt_above);
    } catch (const std::exception& e) {
        log_->error(std::string("mapping_recovery_failed: ") + e.what());
        return;
    }
    for (const TicketMapping::Entry& pair : plan.recovered) {
        log_->warning(mapping_recovered_line(pair));
        store_mapping_pair(pair.first, pair.second);
    }
    unmapped_positions_ = plan.unmapped.size();
    if (!plan.unmapped.empty()) {
        ++unmapped_reports_;
        log_->warning(unmapped_positions_line(plan.unmapped));
    }
}

void CopyEngine::do_check_mt5() {
    submit_job(read_terminal_view_job, [this](const WorkResult& result) {
        if (result.is_ok()) {
            const Json& account = result.value["account"];
            log_->info("mt5_ok login=" + record_text(account, "login") +
                       " balance=" + record_text(account, "balance"));
            auto text = autotrading_text(result.value);
            if (connected_mt5_ && text) autotrading_status_ = *text;
        } else {
            log_->error("mt5_check_failed: " + result.message);
            notice(Notice::Kind::Error, "MT5", result.message);
        }
    });
}

void CopyEngine::do_detect_symbols() {
    if (!connected_mt5_) {
        notice(Notice::Kind::Warning, "MT5", QT_TRANSLATE_NOOP("Notice", "Connect MT5 first."));
        return;
    }
    submit_job(
        [] {
            Json names = Json::array();
            for (const std::string& name : mt5::list_symbol_names()) names.push_back(name);
            return WorkResult::ok(std::move(names));
        },
        [this](const WorkResult& result) {
            if (!result.is_ok()) {
                log_->error("symbols_detect_failed: " + result.message);
                notice(Notice::Kind::Error, QT_TRANSLATE_NOOP("Notice", "Symbols"), result.message);
                return;
            }
            const std::size_t count = result.value.size();
            log_->info("symbols_detected count=" + std::to_string(count));
            std::string names;
            std::size_t shown = 0;
            for (const Json& name : result.value) {
                if (shown++ == 30) break;
                names += "\n" + json::text_form(name);
            }
            notice(Notice::Kind::Info, QT_TRANSLATE_NOOP("Notice", "Symbols"),
                   UserText{QT_TRANSLATE_NOOP("Notice", "Total: %1\n\nFirst 30:%2"),
                            {std::to_string(count), names}});
        });
}

void CopyEngine::refresh_terminal_if_due() {
    if (!connected_mt5_ || refresh_in_flight_ || stop_loop_.load()) return;
    if (std::chrono::steady_clock::now() < next_refresh_) return;
    submit_terminal_refresh();
}

void CopyEngine::submit_terminal_refresh() {
    refresh_in_flight_ = true;
    submit_job(read_terminal_view_job, [this](const WorkResult& result) {
        refresh_in_flight_ = false;
        next_refresh_ = std::chrono::steady_clock::now() + TERMINAL_REFRESH_EVERY;
        if (!result.is_ok() || !connected_mt5_) return;
        account_record_ = result.value["account"];
        terminal_record_ = result.value["terminal"];
        if (auto text = autotrading_text(result.value)) autotrading_status_ = *text;
    });
}

std::optional<std::string> CopyEngine::profile_with_same_magic() const {
    std::int64_t magic = 0;
    try {
        magic = values_.magic();
    } catch (...) {
        return std::nullopt;  // Connect MT5 reports a magic that is not valid
    }
    if (options_.data_root.empty()) return std::nullopt;
    return other_profile_with_magic(options_.data_root, options_.profile, magic);
}

}  // namespace copier::engine
