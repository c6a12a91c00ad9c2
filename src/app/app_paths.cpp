/*
 * Takes both JSON paths from one appdata call and builds the log path under its logs folder.
 */
#include "app/app_paths.h"

#include "core/appdata.h"

namespace copier::app {

AppPaths resolve_app_paths() {
    AppPaths paths;
    std::tie(paths.settings_path, paths.mapping_path) = appdata::ensure_settings_files();
    paths.log_path = appdata::get_logs_dir() / "slave.log";
    return paths;
}

}  // namespace copier::app
