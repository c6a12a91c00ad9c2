#pragma once
// The files the application uses, fixed once when the program starts.

#include <filesystem>
#include <memory>
#include <string_view>

namespace copier::instance {
class InstanceLock;
}

namespace copier::engine {

inline constexpr std::string_view APP_NAME = "Halvorex MT5 Copier SLAVE";
// The release's version. Defined alone in its own object (app_version.cpp), so that a program
// can be linked with another: the Windows check installs such a build as the newer release.
extern const std::string_view APP_VERSION;

struct AppPaths {
    std::filesystem::path settings_path;  // data/settings.json
    std::filesystem::path mapping_path;   // data/mapping.json
    std::filesystem::path log_path;       // logs/slave.log
};

// Creates the data folder with its first-run files and the logs folder, and answers the paths.
// Failures propagate: without its folders the application cannot start.
AppPaths resolve_app_paths();

// How long a start waits for the data folder's lock: a second copy is told at once that the
// folder is taken, while a copy that an update started waits for its predecessor to end.
inline constexpr double INSTANCE_LOCK_WAIT_S = 5.0;
inline constexpr double INSTANCE_LOCK_WAIT_AFTER_UPDATE_S = 60.0;

// The lock of the data folder of `paths` (one running copy per profile); null when another
// process holds it.
std::unique_ptr<instance::InstanceLock> lock_data_folder(const AppPaths& paths, bool after_update);

}  // namespace copier::engine
