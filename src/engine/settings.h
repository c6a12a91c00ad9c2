#pragma once
// The fourteen settings: built-in defaults, environment presets, the load from settings.json
// over them and the save back. Free of Qt: the window copies a Settings record into its fields
// after the load and reads it back from them before the save.
//
// The record holds the values the way the window's fields hold them: entries hold text (so a
// numeric entry may hold something that is not a number), check boxes hold true or false. The
// log level has no field: it is the logger's level. The engine reads the entries once into
// typed, checked values (settings_checks.h) and uses those.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/logger.h"
#include "engine/user_text.h"

namespace copier::secret_store {
class SecretStore;
}

namespace copier::engine {

inline constexpr std::string_view DEFAULT_HUB_MODE = "Local (this PC)";
inline constexpr double DEFAULT_FIXED_LOT = 0.1;

// Reads one environment variable: its value when set (possibly empty), else nothing.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_env(std::string_view name);

// The account key's environment variables, in the order they are tried.
inline constexpr std::string_view ACCOUNT_KEY_ENV_VARS[] = {
    "HUB_ACCOUNT_KEY", "MT5_HUB_ACCOUNT_KEY", "ACCOUNT_KEY", "PELMORA_ACCOUNT_KEY"};

// Manual trades carry magic 0. With 0 (or a negative number) as the copies' magic the copier
// would take the trader's own positions for its copies: the loss guard would close them, a
// master's exit could reach them, recovery would list them as unpaired copies. The magic's check
// (settings_checks.h) refuses it, and every search by magic refuses to run with it.
inline constexpr std::int64_t MIN_COPY_MAGIC = 1;
inline constexpr const char* COPY_MAGIC_REFUSED = QT_TRANSLATE_NOOP(
    "Notice",
    "The magic number must be 1 or more: manual trades carry magic 0, so with it the copier "
    "would take the trader's own positions for its copies.");

// Whether `magic` may mark the copies: MIN_COPY_MAGIC or more.
bool is_copy_magic(std::int64_t magic);
// The guard of everything that picks positions by magic: throws copier::ValueError ("magic 0
// refused: ...") unless is_copy_magic(magic).
void require_copy_magic(std::int64_t magic);

// Settings{} is all empty; Settings::defaults() gives the built-in defaults.
struct Settings {
    std::string terminal_path;
    std::string expected_login;
    std::string hub_mode;
    std::string hub_host;
    std::string hub_port;  // entry text
    std::string hub_account_key;
    std::string multiplier;  // entry text
    std::string magic;       // entry text
    std::string sym_prefix;
    std::string sym_suffix;
    bool fixed_lot_enabled = false;
    std::string fixed_lot;  // entry text
    bool execution_enabled = true;

    // The built-in defaults, with no environment applied.
    static Settings defaults();

    // The numeric entries read as numbers; each throws copier::ValueError naming the field when
    // its text is not a number.
    std::int64_t hub_port_value() const;
    double multiplier_value() const;
    std::int64_t magic_value() const;
    double fixed_lot_value() const;

    bool operator==(const Settings&) const = default;
};

// Each setting from its environment variable when set (even to an empty text; for the account
// key the first of ACCOUNT_KEY_ENV_VARS that is set and not empty), else the built-in default.
// Throws copier::ValueError when HUB_PORT is set but not a decimal whole number; start-up treats
// that as fatal.
Settings settings_from_environment(const EnvLookup& env = process_env);

// Entry text as a number. A whole-number entry holding a decimal number gives its whole part
// (cut toward zero). Blanks around the number are allowed. Throws copier::ValueError
// ("{field}: not a number: \"{text}\"") for anything else, non-finite values included.
std::int64_t entry_whole_number(std::string_view text, std::string_view field);
double entry_number(std::string_view text, std::string_view field);

// The text an entry shows for a number: 5005, 1.0, 0.1.
std::string whole_number_text(std::int64_t value);
std::string number_text(double value);

// Conversions of the settings file's values. Whole numbers: integers as they are, fractional
// numbers cut toward zero, texts holding a decimal whole number. Numbers: numbers and numeric
// texts. Both throw copier::ValueError for anything else (true/false, null, non-finite values,
// containers). Truth: false, 0, "", null, [] and {} are false, everything else true. Text: a
// text as it is, any other value in its text form.
std::int64_t json_whole_number(const json::Json& value, std::string_view field);
double json_number(const json::Json& value, std::string_view field);
bool json_truth(const json::Json& value);
std::string json_text(const json::Json& value);

// The load over the current values (see the window's start-up):
// 1. a key in `key_store` replaces the account key (a store that cannot be read is logged as
//    "account_key_store_read_failed" and the current key stays);
// 2. settings.json is read; each key present, in table order, replaces its value after
//    conversion; the first failure (unreadable, not JSON, not an object, a value that does not
//    convert) stops there, keeping the values set so far, and is logged as
//    "settings_load_failed" with the trace;
// 3. after a complete load, `log_level` from the file sets the logger's level unless
//    SLAVE_LOG_LEVEL is set and not empty; then "settings_loaded" is logged.
// Returns true after a complete load. Never throws.
bool load_settings_file(Settings& settings, const std::filesystem::path& file,
                        const secret_store::SecretStore* key_store, logging::Logger& log,
                        const EnvLookup& env = process_env);

// The file form of a save: the thirteen keys without the account key, in table order, with
// `log_level` the name of `log_level`, then `update` when given. Throws copier::ValueError when a
// numeric entry holds no number.
std::string settings_file_text(const Settings& settings, int log_level,
                               const json::Json* update_block);

// The save at close: checks the numeric entries (a failure throws copier::ValueError before
// anything is touched), puts the account key into `key_store` (a non-empty key replaces the
// stored one, an empty key removes it; a store failure is logged as
// "account_key_store_write_failed" and the save goes on, the key never going to the file instead),
// keeps the present file's `update` member, writes the file atomically and logs "settings_saved".
// Throws when the file cannot be written; the previous file then stays as it was.
void save_settings_file(const Settings& settings, const std::filesystem::path& file,
                        const secret_store::SecretStore* key_store, logging::Logger& log);

}  // namespace copier::engine
