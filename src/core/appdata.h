#pragma once
// Where the application keeps its files, and the first-run files.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace copier::appdata {

namespace fs = std::filesystem;

// %APPDATA%/Halvorex/Slave when APPDATA is set and not empty, else ~/.halvorex/Slave.
// Each call reads the environment afresh and creates missing folders.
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
