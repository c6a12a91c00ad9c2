/*
 * Turns rules.json into a CopyRules value and back, and judges each OPEN against those rules.
 * Reading runs from read_rules_file through the JSON parser to rules_from_json, where a refusal
 * thrown by any field reader becomes the error of the returned RulesRead. An OPEN is judged in two
 * steps: plan_open uses the signal alone to name the local symbol, skip or cap, and
 * check_on_terminal then tests that plan against what the terminal reports. Nothing is kept
 * between calls, so each answer depends only on the arguments and, for the file reader, on the
 * disk.
 */
#include "engine/copy_rules.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/utils.h"
#include "engine/text_values.h"

namespace copier::engine {

using json::Json;

namespace {

// Lots and ages closer than this are equal (a cap of 0.3 holds a volume of 0.1 * 3).
constexpr double EPSILON = 1e-9;
// `ts` carries whole seconds, so an age may read up to one second more than it is.
constexpr double TS_RESOLUTION_S = 1.0;

// A key has to stand here as well as in read_rules, because refuse_unknown_keys runs first and
// would refuse it. rules_to_json writes these same nine keys, so its output can be read back.
constexpr std::string_view KNOWN_KEYS[] = {
    "symbol_map",        "symbols_allowed",  "symbols_blocked",
    "max_lot_per_order", "max_open_copies",  "max_open_copies_per_symbol",
    "require_sl",        "max_signal_age_s", "daily_loss_limit"};
constexpr std::string_view LIMIT_KEYS[] = {"amount", "percent", "day_start_utc_hour", "action"};

// Carries the first problem out of the nested readers to rules_from_json, the one place that
// catches it. It does not derive from std::exception, so a handler for that type would let it
// through.
struct Refused {
    RulesError error;
};

[[noreturn]] void refuse(std::string key, std::string message) {
    throw Refused{RulesError{std::move(key), std::move(message)}};
}

// The member, or null when it is absent or null.
const Json* present(const Json& object, std::string_view key) {
    // An explicit null therefore leaves the rule at its default, just as leaving the key out does.
    const Json* value = json::member(object, key);
    return value == nullptr || value->is_null() ? nullptr : value;
}

// The type is tested before the value is taken, so a text or a list is reported under its key. The
// finite test is needed on its own, since NaN would pass the comparison with zero. Zero is
// accepted: for the lot cap and the signal age it means no limit.
double non_negative_number(const Json& value, const std::string& key) {
    if (!value.is_number()) refuse(key, "must be a number");
    const double number = value.get<double>();
    if (!std::isfinite(number)) refuse(key, "must be a finite number");
    if (number < 0.0) refuse(key, "must not be negative");
    return number;
}

// The number is read as a double, so 3.0 is accepted as 3 while 2.5 is refused. The upper bound
// keeps the cast within the range of std::size_t; converting a double that does not fit is
// undefined.
std::size_t whole_count(const Json& value, const std::string& key) {
    const double number = non_negative_number(value, key);
    if (number != std::floor(number)) refuse(key, "must be a whole number");
    if (number > 1e9) refuse(key, "is too large");
    return static_cast<std::size_t>(number);
}

// Trims the ends but keeps the letter case, since a mapped name becomes the local symbol exactly
// as written here. Comparisons fold the case themselves.
std::string symbol_name(const Json& value, const std::string& key) {
    if (!value.is_string()) refuse(key, "must hold symbol names (texts)");
    std::string name(utils::trim(value.get_ref<const std::string&>()));
    if (name.empty()) refuse(key, "holds an empty symbol name");
    return name;
}

std::vector<std::string> symbol_list(const Json& value, const std::string& key) {
    if (!value.is_array()) refuse(key, "must be a list of symbol names");
    std::vector<std::string> names;
    for (const Json& item : value) names.push_back(symbol_name(item, key));
    return names;
}

// A misspelt key fails the whole file, so a limit the trader believes is set cannot be silently
// left off. Keys match exactly, case included. The prefix gives nested keys their full path, such
// as "daily_loss_limit.amout".
void refuse_unknown_keys(const Json& object, std::span<const std::string_view> known,
                         const std::string& prefix) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end())
            refuse(prefix + key, "is not a rule this copier knows");
    }
}

// Members that are absent or null keep the defaults of DailyLossLimit. Errors name the full path
// of the member, not just the object.
DailyLossLimit read_limit(const Json& value) {
    const std::string base = "daily_loss_limit";
    if (!value.is_object()) refuse(base, "must be an object");
    refuse_unknown_keys(value, LIMIT_KEYS, base + ".");
    DailyLossLimit limit;
    if (const Json* v = present(value, "amount"))
        limit.amount = non_negative_number(*v, base + ".amount");
    if (const Json* v = present(value, "percent")) {
        limit.percent = non_negative_number(*v, base + ".percent");
        if (limit.percent > 100.0) refuse(base + ".percent", "must be at most 100");
    }
    if (const Json* v = present(value, "day_start_utc_hour")) {
        const std::size_t hour = whole_count(*v, base + ".day_start_utc_hour");
        if (hour > 23) refuse(base + ".day_start_utc_hour", "must be from 0 to 23");
        limit.day_start_utc_hour = static_cast<int>(hour);
    }
    if (const Json* v = present(value, "action")) {
        const std::string key = base + ".action";
        if (!v->is_string()) refuse(key, "must be \"close_only\" or \"close_all\"");
        const std::string& action = v->get_ref<const std::string&>();
        if (action == "close_only") {
            limit.action = GuardAction::CloseOnly;
        } else if (action == "close_all") {
            limit.action = GuardAction::CloseAll;
        } else {
            refuse(key, "must be \"close_only\" or \"close_all\"");
        }
    }
    return limit;
}

// Either returns a complete set or throws Refused at the first problem, so the trader sees one
// error at a time. Errors about the file as a whole carry an empty key.
CopyRules read_rules(const Json& value) {
    if (!value.is_object()) refuse("", "rules.json must hold a JSON object");
    refuse_unknown_keys(value, KNOWN_KEYS, "");
    CopyRules rules;
    if (const Json* v = present(value, "symbol_map")) {
        if (!v->is_object()) refuse("symbol_map", "must be an object of symbol names");
        for (const auto& [master, local] : v->items()) {
            const std::string key = "symbol_map";
            // Trimming can make two different JSON keys equal: "EURUSD" and " eurusd" both become
            // pairs here, and rules_conflict then refuses the second as mapped twice.
            const std::string from(utils::trim(master));
            if (from.empty()) refuse(key, "holds an empty symbol name");
            rules.symbol_map.emplace_back(from, symbol_name(local, key));
        }
    }
    if (const Json* v = present(value, "symbols_allowed"))
        rules.symbols_allowed = symbol_list(*v, "symbols_allowed");
    if (const Json* v = present(value, "symbols_blocked"))
        rules.symbols_blocked = symbol_list(*v, "symbols_blocked");
    if (const Json* v = present(value, "max_lot_per_order"))
        rules.max_lot_per_order = non_negative_number(*v, "max_lot_per_order");
    if (const Json* v = present(value, "max_open_copies"))
        rules.max_open_copies = whole_count(*v, "max_open_copies");
    if (const Json* v = present(value, "max_open_copies_per_symbol"))
        rules.max_open_copies_per_symbol = whole_count(*v, "max_open_copies_per_symbol");
    if (const Json* v = present(value, "require_sl")) {
        if (!v->is_boolean()) refuse("require_sl", "must be true or false");
        rules.require_sl = v->get<bool>();
    }
    if (const Json* v = present(value, "max_signal_age_s"))
        rules.max_signal_age_s = non_negative_number(*v, "max_signal_age_s");
    if (const Json* v = present(value, "daily_loss_limit")) rules.daily_loss_limit = read_limit(*v);
    // Has to come last: the clashes are between rules, so all of them must have been read and
    // trimmed.
    if (std::optional<RulesError> conflict = rules_conflict(rules)) throw Refused{*conflict};
    return rules;
}

// `upper` must already be trimmed and in upper case. The names in the list are only upper-cased
// here, so they are expected to be trimmed, as symbol_list leaves them.
bool contains_symbol(const std::vector<std::string>& list, const std::string& upper) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& name) { return ascii_upper(name) == upper; });
}

// Whole numbers without ".0" (ages, counts); others in their shortest form.
std::string plain_number(double value) {
    // The bound keeps the cast within long long and below the size where doubles stop holding each
    // whole number exactly. So 5.0 prints as "5", while 2.5, infinity and NaN go to format_double.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    return json::format_double(value);
}

// Zero stands for "not known": a member that is absent, not a number, not finite or negative gives
// 0.0. A minimum of zero can never exceed a lot cap, so check_on_terminal lets it pass.
double record_number(const Json& record, std::string_view key) {
    const Json* value = json::member(record, key);
    if (value == nullptr || !value->is_number()) return 0.0;
    const double number = value->get<double>();
    return std::isfinite(number) && number > 0.0 ? number : 0.0;
}

}  // namespace

// These texts must stay the ones read_limit accepts, or rules written by rules_to_json would be
// refused when read again.
std::string_view guard_action_name(GuardAction action) {
    return action == GuardAction::CloseAll ? "close_all" : "close_only";
}

// Compares values, not the presence of keys: a file that spells out the defaults gives an empty
// set too.
bool CopyRules::empty() const {
    return *this == CopyRules{};
}

std::string RulesError::text() const {
    return key.empty() ? message : key + ": " + message;
}

// Finds what no single field can show: a master symbol mapped twice, or a name both allowed and
// blocked. Names are trimmed and compared without regard to ASCII case. Empty names are tested
// again because rules_problem passes rules that did not come through the file readers.
std::optional<RulesError> rules_conflict(const CopyRules& rules) {
    const auto empty = [](const std::string& name) { return utils::trim(name).empty(); };
    std::vector<std::string> masters;
    for (const auto& [from, to] : rules.symbol_map) {
        if (empty(from) || empty(to)) return RulesError{"symbol_map", "holds an empty symbol name"};
        const std::string upper = ascii_upper(utils::trim(from));
        if (std::find(masters.begin(), masters.end(), upper) != masters.end())
            return RulesError{"symbol_map", std::string(utils::trim(from)) + " is mapped twice"};
        masters.push_back(upper);
    }
    // The loop runs over pointers so that the address tells which of the two lists to name in the
    // error.
    for (const auto* list : {&rules.symbols_allowed, &rules.symbols_blocked}) {
        if (std::any_of(list->begin(), list->end(), empty)) {
            return RulesError{
                list == &rules.symbols_allowed ? "symbols_allowed" : "symbols_blocked",
                "holds an empty symbol name"};
        }
    }
    for (const std::string& name : rules.symbols_blocked) {
        if (contains_symbol(rules.symbols_allowed, ascii_upper(utils::trim(name))))
            return RulesError{"symbols_blocked",
                              std::string(utils::trim(name)) + " is both allowed and blocked"};
    }
    return std::nullopt;
}

std::optional<RulesError> rules_problem(const CopyRules& rules) {
    // The conflict test must precede the trip through JSON: an object keeps one value per key, so
    // two pairs for "EURUSD" would merge into one and the duplicate would go unseen. The trip then
    // applies the loader's number and range checks, and repeats the conflict test on trimmed
    // names.
    if (std::optional<RulesError> conflict = rules_conflict(rules)) return conflict;
    return rules_from_json(rules_to_json(rules)).error;
}

// On an error the rules are the defaults, never a half-read set. Defaults mean no restrictions, so
// a caller has to look at `error` before relying on `rules`.
RulesRead rules_from_json(const Json& value) {
    RulesRead read;
    read.file_present = true;
    try {
        read.rules = read_rules(value);
    } catch (const Refused& refused) {
        read.error = refused.error;
        read.rules = CopyRules{};
    }
    return read;
}

RulesRead read_rules_file(const std::filesystem::path& path) {
    RulesRead read;
    std::error_code ec;
    // Only a definite "not there" counts as no file, which is no error and gives default rules.
    // When the lookup itself fails, control goes on to the read below instead of passing for an
    // absent file.
    if (!std::filesystem::exists(path, ec) && !ec) return read;
    // A link to a device or a huge file must not stall the engine or fill its memory: only a
    // regular file of a sensible size is read.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // status() follows links, so a link to a regular file is accepted and a link to a directory or
    // device is not.
    if (!ec && !std::filesystem::is_regular_file(status)) {
        read.file_present = true;
        read.error = RulesError{"", "rules.json is not a regular file"};
        return read;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // The test of `ec` matters: on failure file_size returns the largest possible value, which
    // would be reported as a file that is too large.
    if (!ec && size > RULES_FILE_MAX_BYTES) {
        read.file_present = true;
        read.error =
            RulesError{"", "rules.json is larger than 1 MiB (" + std::to_string(size) + " bytes)"};
        return read;
    }
    std::string text;
    try {
        text = files::read_file(path);
    } catch (const std::exception& e) {
        read.file_present = true;
        read.error = RulesError{"", std::string("rules.json cannot be read: ") + e.what()};
        return read;
    }
    // A blank file counts as no file, with file_present left false. This has to be settled before
    // parsing, since empty text is not valid JSON.
    if (utils::trim(text).empty()) return read;
    try {
        return rules_from_json(json::parse(text));
    } catch (const json::ParseError& e) {
        read.file_present = true;
        read.error = RulesError{"", std::string("rules.json is not valid JSON: ") + e.what()};
        return read;
    }
}

Json rules_to_json(const CopyRules& rules) {
    Json out = Json::object();
    Json map = Json::object();
    // A later pair with an identical name replaces the earlier one, so the rules should have
    // passed rules_conflict first.
    for (const auto& [from, to] : rules.symbol_map) map[from] = to;
    out["symbol_map"] = std::move(map);
    out["symbols_allowed"] = rules.symbols_allowed;
    out["symbols_blocked"] = rules.symbols_blocked;
    out["max_lot_per_order"] = rules.max_lot_per_order;
    out["max_open_copies"] = rules.max_open_copies;
    out["max_open_copies_per_symbol"] = rules.max_open_copies_per_symbol;
    out["require_sl"] = rules.require_sl;
    out["max_signal_age_s"] = rules.max_signal_age_s;
    const DailyLossLimit& limit = rules.daily_loss_limit;
    out["daily_loss_limit"] = Json{{"amount", limit.amount},
                                   {"percent", limit.percent},
                                   {"day_start_utc_hour", limit.day_start_utc_hour},
                                   {"action", std::string(guard_action_name(limit.action))}};
    return out;
}

std::filesystem::path rules_path_beside(const std::filesystem::path& settings_path) {
    return settings_path.parent_path() / "rules.json";
}

std::string OpenSkip::reason() const {
    return detail.empty() ? code : code + " " + detail;
}

std::optional<OpenSkip> stale_signal(double max_signal_age_s, std::optional<double> age_s,
                                     bool ts_unreadable) {
    // Written as a negation so that zero, a negative limit and NaN all turn the check off.
    if (!(max_signal_age_s > 0.0)) return std::nullopt;
    if (ts_unreadable) return OpenSkip{"signal_stale", "ts unreadable"};
    // A signal with no age passes; only a timestamp that is present but unreadable counts as
    // stale. With a limit of 5, an age of 5.9 passes because it is within 6, and 6.4 is skipped as
    // "age=6s max=5s".
    if (!age_s || *age_s <= max_signal_age_s + TS_RESOLUTION_S) return std::nullopt;
    return OpenSkip{"signal_stale", "age=" + plain_number(std::floor(*age_s)) +
                                        "s max=" + plain_number(max_signal_age_s) + "s"};
}

// Decides what the signal alone can decide. The local symbol is filled in even when the OPEN is
// skipped, and at most one skip reason is given, the first that applies.
OpenPlan plan_open(const CopyRules& rules, const OpenFacts& facts, std::string_view prefix,
                   std::string_view suffix) {
    OpenPlan plan;
    const std::string upper = ascii_upper(utils::trim(facts.master_symbol));
    const auto mapped = std::find_if(rules.symbol_map.begin(), rules.symbol_map.end(),
                                     [&](const std::pair<std::string, std::string>& pair) {
                                         return ascii_upper(pair.first) == upper;
                                     });
    // A mapped name is used as it stands, without prefix or suffix. With the suffix ".m" and
    // XAUUSD mapped to GOLD, XAUUSD becomes "GOLD" while EURUSD becomes "EURUSD.m".
    if (mapped != rules.symbol_map.end()) {
        plan.local_symbol = mapped->second;
        plan.mapped = true;
    } else {
        plan.local_symbol = std::string(prefix) + facts.master_symbol + std::string(suffix);
    }
    plan.volume = facts.volume;

    const std::string symbol = "symbol=" + facts.master_symbol;
    // Both lists are matched against the master's symbol, not the local one, so they hold whatever
    // the mapping or suffix. An empty allowed list lets every symbol through. The stop-loss test
    // is negated so that NaN is refused along with zero and negative values.
    if (contains_symbol(rules.symbols_blocked, upper)) {
        plan.skip = OpenSkip{"symbol_blocked", symbol};
    } else if (!rules.symbols_allowed.empty() && !contains_symbol(rules.symbols_allowed, upper)) {
        plan.skip = OpenSkip{"symbol_not_allowed", symbol};
    } else if (rules.require_sl && !(facts.sl > 0.0)) {
        plan.skip = OpenSkip{"no_sl", "sl=" + json::format_double(facts.sl)};
    } else if (auto stale =
                   stale_signal(rules.max_signal_age_s, facts.age_s, facts.ts_unreadable)) {
        plan.skip = std::move(stale);
    }
    // The cap only lowers a volume, and a skipped plan keeps its own. With a cap of 0.3, a volume
    // of 0.5 becomes 0.3 with capped_from 0.5, while 0.1 * 3, a hair above 0.3 as a double, stays
    // untouched thanks to EPSILON.
    if (!plan.skip && rules.max_lot_per_order > 0.0 &&
        plan.volume > rules.max_lot_per_order + EPSILON) {
        plan.capped_from = plan.volume;
        plan.volume = rules.max_lot_per_order;
    }
    return plan;
}

SymbolVolumes symbol_volumes(const Json& record) {
    return SymbolVolumes{record_number(record, "volume_min"), record_number(record, "volume_step"),
                         record_number(record, "volume_max")};
}

// Must name the same limits that check_on_terminal tests; one added there and not here could go
// unchecked. The lot cap is among them because the broker's minimum volume comes from the
// terminal.
bool needs_terminal_facts(const CopyRules& rules) {
    return rules.max_lot_per_order > 0.0 || rules.max_open_copies > 0 ||
           rules.max_open_copies_per_symbol > 0;
}

// Volumes that are not known skip the first test but not the two on open copies. With a cap of
// 0.05 and a minimum of 0.1 the OPEN is refused, since no permitted volume fits under the cap.
std::optional<OpenSkip> check_on_terminal(const CopyRules& rules, const OpenPlan& plan,
                                          const TerminalFacts& facts) {
    // The broker's minimum is never allowed to lift a volume over the trader's cap.
    if (rules.max_lot_per_order > 0.0 && facts.volumes &&
        facts.volumes->min > rules.max_lot_per_order + EPSILON) {
        return OpenSkip{"min_lot_above_cap",
                        "symbol=" + plan.local_symbol +
                            " min=" + json::format_double(facts.volumes->min) +
                            " cap=" + json::format_double(rules.max_lot_per_order)};
    }
    // The counts are of copies already open, hence >=: with a maximum of 3, an OPEN goes through
    // at 2 open and is refused at 3.
    if (rules.max_open_copies > 0 && facts.open_copies >= rules.max_open_copies) {
        return OpenSkip{"max_open_copies", "open=" + std::to_string(facts.open_copies) +
                                               " max=" + std::to_string(rules.max_open_copies)};
    }
    if (rules.max_open_copies_per_symbol > 0 &&
        facts.open_copies_symbol >= rules.max_open_copies_per_symbol) {
        return OpenSkip{"max_open_copies_symbol",
                        "symbol=" + plan.local_symbol +
                            " open=" + std::to_string(facts.open_copies_symbol) +
                            " max=" + std::to_string(rules.max_open_copies_per_symbol)};
    }
    return std::nullopt;
}

// Gives, for example, "open_skipped ticket=7 reason=symbol_blocked symbol=EURUSD": the code comes
// first, then its detail.
std::string open_skipped_line(std::string_view key, const OpenSkip& skip) {
    return "open_skipped ticket=" + std::string(key) + " reason=" + skip.reason();
}

std::string open_volume_changed_line(std::string_view key, double from, double to,
                                     std::string_view reasons) {
    return "open_volume_changed ticket=" + std::string(key) + " from=" + json::format_double(from) +
           " to=" + json::format_double(to) + " reason=" + std::string(reasons);
}

}  // namespace copier::engine
