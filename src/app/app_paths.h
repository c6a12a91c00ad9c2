#pragma once
// The files the application uses, fixed once when the program starts.

#include <filesystem>
#include <string_view>

namespace copier::app {

inline constexpr std::string_view APP_NAME = "Halvorex MT5 Copier SLAVE";
inline constexpr std::string_view APP_VERSION = "1.0.0";

struct AppPaths {
    std::filesystem::path settings_path;  // data/settings.json
    std::filesystem::path mapping_path;   // data/mapping.json
    std::filesystem::path log_path;       // logs/slave.log
};

// Creates the data folder with its first-run files and the logs folder, and answers the paths.
// Failures propagate: without its folders the application cannot start.
AppPaths resolve_app_paths();

}  // namespace copier::app
