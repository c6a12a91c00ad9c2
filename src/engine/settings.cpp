/*
 * Moves the settings between environment, settings file, key store and the text the window's
 * entries hold. Values come in layers: defaults, then environment presets, then the stored account
 * key, then the file, each replacing only what it supplies. Numbers from the file are converted
 * and turned back into entry text, and a save parses that text again. FILE_FIELDS drives the load,
 * and the same loading code decides at save time whether the present file deserves a backup.
 * Conversion failures travel as ValueError; the load catches them, while the save lets them reach
 * its caller.
 */
#include "engine/settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/atomic_file.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/secret_store.h"
#include "core/utils.h"

namespace copier::engine {

using json::Json;
namespace fs = std::filesystem;

namespace {

// A decimal whole number with an optional sign and blanks around it ("5005", " -7 ", "+12").
std::optional<std::int64_t> parse_whole(std::string_view text) {
    std::string_view s = utils::trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Refuses a lone sign, a second sign ("+-5") and blanks between sign and digits, since only
    // digits may be left by now.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Parse the magnitude as unsigned so that INT64_MIN is representable.
    std::uint64_t magnitude = 0;
    // from_chars reports a magnitude beyond 64 bits as an error, so an overlong number is refused
    // rather than wrapped.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive one. For "-9223372036854775808"
        // the magnitude is max + 1, which has no positive int64_t to negate, so the minimum is
        // returned directly.
        if (magnitude > max + 1) return std::nullopt;
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// A finite decimal number with an optional sign and blanks around it ("1.5", "+2", "1e-3").
std::optional<double> parse_number(std::string_view text) {
    std::string_view s = utils::trim(text);
    // from_chars takes a leading minus but no plus, so the plus is removed here. Without the
    // second sign test "+-2" would then be read as -2.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // from_chars also accepts "inf" and "nan", which the isfinite test turns away; the end test
    // refuses trailing text such as "1.5x".
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The whole part of a finite double, when it fits.
std::optional<std::int64_t> whole_part(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double cut = std::trunc(value);
    // 2^63 as a double; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // The bounds differ on purpose: -2^63 is itself an int64_t and passes, while +2^63 is one too
    // many. The test must precede the cast, which is undefined for a value out of range. 2.9 gives
    // 2 and -2.9 gives -2.
    if (cut >= limit || cut < -limit) return std::nullopt;
    return static_cast<std::int64_t>(cut);
}

[[noreturn]] void not_a_number(std::string_view field, std::string_view text) {
    throw ValueError(std::string(field) + ": not a number: \"" + std::string(text) + "\"");
}

[[noreturn]] void cannot_convert(std::string_view field, const Json& value, const char* what) {
    throw ValueError(std::string(field) + ": cannot convert " + json::text_form(value) + " to " +
                     what);
}

// The settings file's keys in load and save order, with where each one lives in the record.
enum class Kind { text, whole, number, flag };
// Exactly one of the two member pointers is set in each row: `flag` for Kind::flag, `text` for the
// other kinds, because numeric entries are stored as text too. A row whose kind and pointer
// disagree would dereference a null member pointer.
struct Field {
    std::string_view key;
    Kind kind;
    std::string Settings::*text;
    bool Settings::*flag;
};

// The row order decides which values are already applied when a later one fails to convert.
// settings_file_text names its keys itself, so a new setting needs a line there as well as a row
// here.
constexpr Field FILE_FIELDS[] = {
    {"terminal_path", Kind::text, &Settings::terminal_path, nullptr},
    {"expected_login", Kind::text, &Settings::expected_login, nullptr},
    {"hub_mode", Kind::text, &Settings::hub_mode, nullptr},
    {"hub_host", Kind::text, &Settings::hub_host, nullptr},
    {"hub_port", Kind::whole, &Settings::hub_port, nullptr},
    {"hub_account_key", Kind::text, &Settings::hub_account_key, nullptr},
    {"multiplier", Kind::number, &Settings::multiplier, nullptr},
    {"magic", Kind::whole, &Settings::magic, nullptr},
    {"sym_prefix", Kind::text, &Settings::sym_prefix, nullptr},
    {"sym_suffix", Kind::text, &Settings::sym_suffix, nullptr},
    {"fixed_lot_enabled", Kind::flag, nullptr, &Settings::fixed_lot_enabled},
    {"fixed_lot", Kind::number, &Settings::fixed_lot, nullptr},
    {"execution_enabled", Kind::flag, nullptr, &Settings::execution_enabled},
};

// Applies the file's keys in order; the first value that does not convert throws, leaving the
// keys before it applied.
void apply_file_values(Settings& settings, const Json& data) {
    if (!data.is_object()) throw ValueError("settings file does not hold a JSON object");
    for (const Field& f : FILE_FIELDS) {
        const Json* value = json::member(data, f.key);
        // An absent key keeps the current value, which is how an environment preset survives a
        // file that does not mention it.
        if (!value) continue;
        switch (f.kind) {
            case Kind::text:
                settings.*f.text = json_text(*value);
                break;
            case Kind::whole:
                // Going through the number normalises the entry: 5005.7 in the file shows as
                // "5005", and the text " 7 " as "7".
                settings.*f.text = whole_number_text(json_whole_number(*value, f.key));
                break;
            case Kind::number:
                settings.*f.text = number_text(json_number(*value, f.key));
                break;
            case Kind::flag:
                settings.*f.flag = json_truth(*value);
                break;
        }
    }
}

// The present file's `update` member when the file holds a JSON object with one.
std::optional<Json> present_update_block(const std::string& text) {
    // A file that does not parse counts as having no `update` member, so a damaged file cannot
    // stop a save.
    try {
        const Json data = json::parse(text);
        if (const Json* update = json::member(data, "update")) return *update;
    } catch (...) {
    }
    return std::nullopt;
}

// Whether the present file's content would load completely.
bool loads_completely(const std::string& text) {
    try {
        // The trial runs on a throwaway record, leaving the real settings alone. Only the keys in
        // FILE_FIELDS are judged; a bad `log_level` does not make a file incomplete.
        Settings scratch;
        apply_file_values(scratch, json::parse(text));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool is_copy_magic(std::int64_t magic) {
    return magic >= MIN_COPY_MAGIC;
}

void require_copy_magic(std::int64_t magic) {
    if (is_copy_magic(magic)) return;
    throw ValueError("magic " + std::to_string(magic) +
                     " refused: manual trades carry magic 0; the copies' magic must be " +
                     std::to_string(MIN_COPY_MAGIC) + " or more");
}

std::optional<std::string> process_env(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

Settings Settings::defaults() {
    // Fields not set below, such as the terminal path and the account key, stay empty.
    Settings s;
    s.hub_mode = std::string(DEFAULT_HUB_MODE);
    s.hub_host = std::string(config::DEFAULT_HUB_HOST);
    s.hub_port = whole_number_text(config::DEFAULT_HUB_PORT);
    s.multiplier = number_text(config::DEFAULT_MULTIPLIER);
    s.magic = whole_number_text(config::DEFAULT_MAGIC);
    s.fixed_lot_enabled = false;
    s.fixed_lot = number_text(DEFAULT_FIXED_LOT);
    s.execution_enabled = true;
    return s;
}

std::int64_t Settings::hub_port_value() const {
    return entry_whole_number(hub_port, "hub_port");
}
double Settings::multiplier_value() const {
    return entry_number(multiplier, "multiplier");
}
std::int64_t Settings::magic_value() const {
    return entry_whole_number(magic, "magic");
}
double Settings::fixed_lot_value() const {
    return entry_number(fixed_lot, "fixed_lot");
}

Settings settings_from_environment(const EnvLookup& env) {
    Settings s = Settings::defaults();
    if (auto v = env("MT5_TERMINAL_PATH")) s.terminal_path = *v;
    if (auto v = env("MT5_EXPECTED_LOGIN")) s.expected_login = *v;
    if (auto v = env("HUB_MODE")) s.hub_mode = *v;
    if (auto v = env("HUB_HOST")) s.hub_host = *v;
    if (auto v = env("HUB_PORT")) {
        // Stricter than the entry's own reading: "5005.0" is refused here, though
        // entry_whole_number would accept it as 5005.
        const auto port = parse_whole(*v);
        if (!port) throw ValueError("HUB_PORT is not a decimal whole number: \"" + *v + "\"");
        s.hub_port = whole_number_text(*port);
    }
    for (std::string_view name : ACCOUNT_KEY_ENV_VARS) {
        // An empty key variable passes the turn to the next name, whereas an empty value in the
        // variables above replaces the default.
        if (auto v = env(name); v && !v->empty()) {
            s.hub_account_key = *v;
            break;
        }
    }
    return s;
}

std::int64_t entry_whole_number(std::string_view text, std::string_view field) {
    // The exact integer reading goes first because a double cannot hold every large whole number:
    // "9007199254740993" would come back ending in 992. The second reading serves texts like
    // "1e3", which gives 1000, and "-2.9", which gives -2.
    if (auto whole = parse_whole(text)) return *whole;
    if (auto number = parse_number(text))
        if (auto whole = whole_part(*number)) return *whole;
    not_a_number(field, text);
}

double entry_number(std::string_view text, std::string_view field) {
    if (auto number = parse_number(text)) return *number;
    not_a_number(field, text);
}

std::string whole_number_text(std::int64_t value) {
    return std::to_string(value);
}

std::string number_text(double value) {
    return json::format_double(value);
}

std::int64_t json_whole_number(const Json& value, std::string_view field) {
    // Unsigned values are handled first so that one above the int64_t maximum is refused instead
    // of turning negative in a conversion.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            cannot_convert(field, value, "a whole number (out of range)");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        if (auto whole = whole_part(value.get<double>())) return *whole;
        cannot_convert(field, value, "a whole number");
    }
    if (value.is_string()) {
        // A text must be a plain whole number: 5005.7 as a JSON number is cut to 5005, but
        // "5005.7" as a text throws.
        if (auto whole = parse_whole(value.get_ref<const std::string&>())) return *whole;
    }
    cannot_convert(field, value, "a whole number");
}

double json_number(const Json& value, std::string_view field) {
    if (value.is_number()) {
        const double d = value.get<double>();
        // A non-finite number falls through to the throw at the end, as do true, false and null.
        if (std::isfinite(d)) return d;
    } else if (value.is_string()) {
        if (auto number = parse_number(value.get_ref<const std::string&>())) return *number;
    }
    cannot_convert(field, value, "a number");
}

bool json_truth(const Json& value) {
    if (value.is_number_float()) return value.get<double>() != 0.0;  // NaN counts as true
    // A text is judged only by being empty or not, so "false" and "0" written in quotes both count
    // as true.
    return !json::is_empty(value);
}

std::string json_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return json::text_form(value);
}

bool load_settings_file(Settings& settings, const fs::path& file,
                        const secret_store::SecretStore* key_store, logging::Logger& log,
                        const EnvLookup& env) {
    if (key_store) {
        try {
            // This happens before the file is read, so a `hub_account_key` in the file replaces
            // the stored key, and the stored key remains in place when the file fails to load.
            if (auto key = key_store->load()) settings.hub_account_key = std::move(*key);
        } catch (...) {
            log.exception("account_key_store_read_failed");
        }
    }

    Json data;
    try {
        data = json::parse(files::read_file(file));
        apply_file_values(settings, data);
    } catch (...) {
        log.exception("settings_load_failed");
        return false;
    }

    // Every setting is applied by now, so an unusable level is dropped quietly and the load still
    // counts as complete. An empty level in the file means INFO.
    try {
        if (const Json* level = json::member(data, "log_level")) {
            const auto from_env = env("SLAVE_LOG_LEVEL");
            if (!from_env || from_env->empty()) {
                const std::string name = json::is_empty(*level) ? "INFO" : json_text(*level);
                log.set_level(logging::level_from_name(name));
            }
        }
    } catch (...) {
    }

    log.info("settings_loaded");
    return true;
}

std::string settings_file_text(const Settings& s, int log_level, const Json* update_block) {
    Json doc = Json::object();
    doc["terminal_path"] = s.terminal_path;
    doc["expected_login"] = s.expected_login;
    doc["hub_mode"] = s.hub_mode;
    doc["hub_host"] = s.hub_host;
    // Numeric entries are written as JSON numbers, not as their text, so an entry of " 5005 " is
    // saved as 5005.
    doc["hub_port"] = s.hub_port_value();
    doc["multiplier"] = s.multiplier_value();
    doc["magic"] = s.magic_value();
    doc["sym_prefix"] = s.sym_prefix;
    doc["sym_suffix"] = s.sym_suffix;
    doc["fixed_lot_enabled"] = s.fixed_lot_enabled;
    doc["fixed_lot"] = s.fixed_lot_value();
    doc["execution_enabled"] = s.execution_enabled;
    doc["log_level"] = logging::level_name(log_level);
    if (update_block) doc["update"] = *update_block;
    return json::dump_file(doc);
}

void save_settings_file(const Settings& settings, const fs::path& file,
                        const secret_store::SecretStore* key_store, logging::Logger& log) {
    // A numeric entry holding no number fails here, before anything is touched.
    settings.hub_port_value();
    settings.multiplier_value();
    settings.magic_value();
    settings.fixed_lot_value();

    if (key_store) {
        try {
            // The store is written before the file, so a file write that throws later leaves the
            // new key already stored.
            key_store->save(settings.hub_account_key);
        } catch (...) {
            log.exception("account_key_store_write_failed");
        }
    }

    // Stays empty when nothing can be read, as on a first save; then there is no `update` member
    // to carry over and no backup to make.
    std::optional<std::string> present;
    try {
        present = files::read_file(file);
    } catch (...) {
    }
    std::optional<Json> update;
    if (present) update = present_update_block(*present);

    // The text is built afresh from the record, so of the keys outside the settings only `update`
    // is carried over from the present file.
    const std::string text = settings_file_text(settings, log.level(), update ? &*update : nullptr);

    // A present file that did not load completely still holds what the user had stored (a
    // hand edit gone wrong, say); keep it beside the new one instead of losing it. Private,
    // since an old file may carry an account key.
    if (present && !present->empty() && !loads_completely(*present)) {
        fs::path backup = file;
        backup += ".bak";
        // The backup is written before the file is replaced: if it throws, the save ends here with
        // the present file untouched. An earlier backup of the same name is replaced.
        files::write_file_atomic(backup, *present, 0600);
        log.warning("settings_previous_kept path=" + backup.string());
    }

    files::write_file_atomic(file, text);
    log.info("settings_saved");
}

}  // namespace copier::engine
