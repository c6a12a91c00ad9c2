#pragma once
// Where the application keeps its files, and the first-run files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace copier::appdata {

namespace fs = std::filesystem;

// A profile keeps its data and logs apart, under profiles/NAME in the base root; the default
// profile ("") uses the base root itself. Names: letters, digits, '-' and '_', at most 32, and
// none that Windows keeps for a device (refused everywhere, so that a profile moves between
// machines).
inline constexpr std::size_t MAX_PROFILE_NAME = 32;
bool valid_profile_name(std::string_view name);
// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 in any case: Windows opens the device, not a
// folder, under such a name.
bool reserved_device_name(std::string_view name);
// Whether two profile names name the same profile folder: on Windows, whose file names ignore
// case, without regard to case; elsewhere exactly.
bool same_profile_name(std::string_view a, std::string_view b);
// Chooses the profile for the whole process (before any path is asked for); "" for the default.
// Throws ValueError for a name that is not valid.
void set_profile(const std::string& name);
std::string profile();

// %APPDATA%/Halvorex/Slave when APPDATA is set and not empty, else ~/.halvorex/Slave.
// Each call reads the environment afresh and creates missing folders.
fs::path get_base_root();
// The chosen profile's root: the base root, or profiles/NAME inside it.
fs::path get_appdata_root();
fs::path get_logs_dir();
fs::path get_data_dir();

// The packaged templates folder ("data" beside the executable), if it exists.
std::optional<fs::path> get_packaged_data_dir();

// Creates whichever of settings.json and mapping.json is missing; returns both paths.
// Failures (folder not creatable, file not readable or writable) propagate.
std::pair<fs::path, fs::path> ensure_settings_files();
// Same, with the templates taken from `templates_dir` (absent: built-in texts only).
std::pair<fs::path, fs::path> ensure_settings_files(const std::optional<fs::path>& templates_dir);

// The built-in first-run settings text (ends with a newline).
const std::string& default_settings_text();

}  // namespace copier::appdata
