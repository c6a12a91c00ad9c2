#pragma once
// The trader's copy rules (data/rules.json, beside settings.json): a symbol map, the symbols
// allowed and blocked, a lot cap, caps on open copies, a required stop-loss, a maximum signal
// age and a daily loss limit. A missing or empty file means no rule; a file that cannot be read,
// or that holds a key of the wrong type or a negative number, is refused whole, naming the key.
//
// The checks of one OPEN are pure and run in two steps, because some of what they need is the
// terminal's:
//   plan_open            on the engine thread, with the event and the rules alone: the local
//                        symbol, the volume after the cap, or the skip (blocked, not allowed,
//                        no stop-loss, stale);
//   check_on_terminal    inside the OPEN's terminal job, with the symbol's volume limits and
//                        the open copies as the terminal has them at that moment (the worker
//                        runs jobs in order, so every OPEN submitted before has ended by then):
//                        the skip for a minimum lot above the cap or too many copies.
// Exits (CLOSE, PARTIAL_CLOSE, MODIFY, BE) never meet a rule.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace copier::engine {

enum class GuardAction { CloseOnly, CloseAll };

// "close_only" / "close_all".
std::string_view guard_action_name(GuardAction action);

struct DailyLossLimit {
    double amount = 0.0;   // in the account's currency; 0: none
    double percent = 0.0;  // of the day's starting balance; 0: none
    int day_start_utc_hour = 0;
    GuardAction action = GuardAction::CloseOnly;

    bool active() const { return amount > 0.0 || percent > 0.0; }
    bool operator==(const DailyLossLimit&) const = default;
};

struct CopyRules {
    // Master symbol (as written in the file) to local symbol, in file order.
    std::vector<std::pair<std::string, std::string>> symbol_map;
    std::vector<std::string> symbols_allowed;  // empty: all
    std::vector<std::string> symbols_blocked;
    double max_lot_per_order = 0.0;
    std::size_t max_open_copies = 0;
    std::size_t max_open_copies_per_symbol = 0;
    bool require_sl = false;
    double max_signal_age_s = 0.0;
    DailyLossLimit daily_loss_limit;

    // True when no rule applies.
    bool empty() const;
    bool operator==(const CopyRules&) const = default;
};

// A refused rules file: the key at fault ("" for the file as a whole) and why.
struct RulesError {
    std::string key;
    std::string message;

    // "{key}: {message}", or the message alone for the whole file.
    std::string text() const;
    bool operator==(const RulesError&) const = default;
};

// The rules a JSON value holds, or the first fault found. A value of null counts as absent.
// Keys the copier does not know are refused too: a misspelt rule must not go unnoticed.
struct RulesRead {
    CopyRules rules;
    std::optional<RulesError> error;
    bool file_present = false;  // false: no file, or an empty one
};
RulesRead rules_from_json(const json::Json& value);

// What is wrong between the rules' entries, found by the file's loader and by a save alike: an
// empty symbol name, a master symbol mapped twice, a symbol both allowed and blocked (names
// compared without regard to case). Nothing when they fit together.
std::optional<RulesError> rules_conflict(const CopyRules& rules);

// Why `rules` cannot be saved: rules_conflict, then every check of the loader on their file form.
std::optional<RulesError> rules_problem(const CopyRules& rules);

// rules.json is refused when it is not a regular file or larger than this.
inline constexpr std::uintmax_t RULES_FILE_MAX_BYTES = 1024 * 1024;
// Reads the file: absent, empty or only white space gives no rules and no error.
RulesRead read_rules_file(const std::filesystem::path& path);

// The file form the window saves: every key, in the documented order.
json::Json rules_to_json(const CopyRules& rules);

// "rules.json" in the folder of settings.json.
std::filesystem::path rules_path_beside(const std::filesystem::path& settings_path);

// A rule that stops an OPEN: its code (symbol_blocked, symbol_not_allowed, min_lot_above_cap,
// max_open_copies, max_open_copies_symbol, no_sl, signal_stale, loss_guard, rules_invalid) and
// what made it apply.
struct OpenSkip {
    std::string code;
    std::string detail;

    // "{code} {detail}" (the code alone without detail): the record's reason.
    std::string reason() const;
    bool operator==(const OpenSkip&) const = default;
};

// What the engine knows of an OPEN when it handles it.
struct OpenFacts {
    std::string master_symbol;
    double volume = 0.0;  // after the multiplier or the fixed lot
    double sl = 0.0;      // 0: no stop-loss
    // Seconds since the hub stamped the event, by the hub's clock; nothing when it had no `ts`.
    std::optional<double> age_s;
    bool ts_unreadable = false;  // a `ts` that is no time
};

// The checks made without the terminal.
struct OpenPlan {
    std::string local_symbol;  // mapped, or the master's with prefix and suffix
    bool mapped = false;       // from the symbol map: no prefix or suffix is added
    double volume = 0.0;       // after the cap
    std::optional<double> capped_from;
    std::optional<OpenSkip> skip;
};
// A signal `age_s` old (by the hub's clock) against `max_signal_age_s` (0: no limit), allowing
// one second for the whole-second `ts`: "signal_stale age=60s max=30s", or "signal_stale ts
// unreadable"; nothing when it may go.
std::optional<OpenSkip> stale_signal(double max_signal_age_s, std::optional<double> age_s,
                                     bool ts_unreadable);
OpenPlan plan_open(const CopyRules& rules, const OpenFacts& facts, std::string_view prefix,
                   std::string_view suffix);

// A symbol's volume limits; 0 where the terminal gives none.
struct SymbolVolumes {
    double min = 0.0;
    double step = 0.0;
    double max = 0.0;

    bool operator==(const SymbolVolumes&) const = default;
};
// From a symbol record (volume_min, volume_step, volume_max).
SymbolVolumes symbol_volumes(const json::Json& record);

// What the terminal tells when the OPEN's job runs.
struct TerminalFacts {
    std::optional<SymbolVolumes> volumes;  // nothing: the terminal does not know the symbol
    std::size_t open_copies = 0;           // positions carrying our magic
    std::size_t open_copies_symbol = 0;    // of those, on the local symbol
};

// Whether check_on_terminal has anything to check (else the job reads nothing more).
bool needs_terminal_facts(const CopyRules& rules);
std::optional<OpenSkip> check_on_terminal(const CopyRules& rules, const OpenPlan& plan,
                                          const TerminalFacts& facts);

// "open_skipped ticket={key} reason={code} {detail}"
std::string open_skipped_line(std::string_view key, const OpenSkip& skip);
// "open_volume_changed ticket={key} from={scaled} to={sent} reason={reasons}": the reasons, joined
// by ",", are the cap (max_lot_per_order) and the symbol's limits (volume_min, volume_max,
// volume_step).
std::string open_volume_changed_line(std::string_view key, double from, double to,
                                     std::string_view reasons);

// What the Rules tab's Preview asks: an OPEN that is never sent.
struct PreviewRequest {
    std::uint64_t id = 0;
    std::string symbol;
    std::string side;
    double lot = 0.0;
    double sl = 0.0;
    // Rules not yet saved (the tab's form), judged instead of those in force; a refused file
    // does not stop their preview, since saving them ends the refusal.
    std::optional<CopyRules> rules;
};

// The answer: what would be sent, or which rule would skip it.
struct PreviewAnswer {
    std::uint64_t id = 0;
    std::string local_symbol;
    double scaled_volume = 0.0;            // after the multiplier or the fixed lot
    std::optional<double> capped_volume;   // after the cap, when it cut
    std::optional<SymbolVolumes> volumes;  // the symbol's, when the terminal told them
    std::optional<double> sent_volume;     // fitted to the symbol's limits
    bool terminal_connected = false;
    std::optional<std::string> error;  // the preview could not be made whole (why)
    std::optional<OpenSkip> skip;

    bool operator==(const PreviewAnswer&) const = default;
};

}  // namespace copier::engine
