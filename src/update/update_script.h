#pragma once
// The update script: waits for the application to end, copies the staged executable beside the
// current one ("{current}.new") and renames it over the current one in one step, retrying while
// that fails (the old process still running, a read-only folder, a full disk). The current
// executable is therefore always either whole or replaced. Whatever the outcome, the script
// then starts the executable that is in place, so the copier never stays down, and appends
// what happened to logs/update.log in the data folder.
//
// Windows: apply_update.bat (CR LF), started with the shell's "open" action.
// Elsewhere: apply_update.sh, a POSIX shell script with the same steps, started detached.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace copier::updater {

#ifdef _WIN32
inline constexpr const char* UPDATE_SCRIPT_NAME = "apply_update.bat";
#else
inline constexpr const char* UPDATE_SCRIPT_NAME = "apply_update.sh";
#endif

inline constexpr const char* UPDATE_FAILED_TEXT = "Failed to apply update.";
// The script's log, under the data root.
inline constexpr const char* UPDATE_LOG_RELATIVE_PATH = "logs/update.log";

// The script's waits, in whole seconds, and its number of copy attempts.
struct ScriptTiming {
    int initial_wait_s = 2;  // for the application to end
    int retry_pause_s = 1;   // between two copy attempts
    int attempts = 10;
};

// cmd.exe has no quoting that protects every character: a path is accepted for the batch script
// only when it holds none of % ! ^ & | < > " and no control character (line breaks included).
bool is_cmd_safe_path(std::string_view path);

// `text` as one POSIX shell word in single quotes (an inner ' written as '\'').
std::string shell_single_quote(std::string_view text);

// The paths a script works on: the staged release, the executable it replaces and the log file
// it appends to (its folder must exist).
struct ScriptPaths {
    std::string_view staged;
    std::string_view current;
    std::string_view log;
    // The arguments the executable in place is started with, already joined by spaces; only
    // words of restart_argument_is_safe (none: an empty text).
    std::string_view arguments = {};
};

// A restart argument goes into both scripts unquoted: letters, digits, '-', '_' and '=' only.
bool restart_argument_is_safe(std::string_view argument);

// The batch script's text, CR LF line breaks. Paths are UTF-8. Throws ValueError
// ("unsafe path for the update script") when any path fails is_cmd_safe_path.
std::string windows_update_script(const ScriptPaths& paths, const ScriptTiming& timing = {});

// The POSIX script's text, LF line breaks; any path is safe in it. The executable in place is
// started in the background with its standard streams on /dev/null. The script exits 0 when it
// replaced the executable; after the last failed attempt it prints UPDATE_FAILED_TEXT, starts
// the old executable and exits 1.
std::string posix_update_script(const ScriptPaths& paths, const ScriptTiming& timing = {});

// The running program's executable file.
std::filesystem::path current_executable_path();

struct ApplyOptions {
    // Folder that receives the script; the data root when absent.
    std::optional<std::filesystem::path> data_root;
    // The executable to replace; the running program's when absent.
    std::optional<std::filesystem::path> current_executable;
    ScriptTiming timing;
    // What the restarted executable is given (its profile, that an update started it). Throws
    // ValueError when one is not restart_argument_is_safe.
    std::vector<std::string> restart_arguments;
};

// Starts the script detached from this process: on Windows through the shell's "open" action
// (its own console window); elsewhere /bin/sh in a new session, double-forked so no zombie is
// left, standard streams on /dev/null, no other descriptor inherited. Throws RuntimeError when
// it cannot be started. Neither waits for the script nor looks at its outcome.
void start_update_script(const std::filesystem::path& script);

// Writes the update script for `staged` into the data root (replacing an earlier one), starts
// it, and returns its path. The caller must end the application right after, so that the
// script can replace the executable. Throws on any failure.
std::filesystem::path apply_update_via_bat(const std::filesystem::path& staged,
                                           const ApplyOptions& options = {});

}  // namespace copier::updater
