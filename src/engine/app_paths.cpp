/*
 * Gathers the paths used by the program and takes the lock on the folder that holds settings.json,
 * so resolve_app_paths comes first and its result goes to lock_data_folder.
 */
#include "engine/app_paths.h"

#include "core/appdata.h"
#include "core/instance_lock.h"

namespace copier::engine {

AppPaths resolve_app_paths() {
    AppPaths paths;
    std::tie(paths.settings_path, paths.mapping_path) = appdata::ensure_settings_files();
    paths.log_path = appdata::get_logs_dir() / "slave.log";
    return paths;
}

std::unique_ptr<instance::InstanceLock> lock_data_folder(const AppPaths& paths, bool after_update) {
    return instance::InstanceLock::acquire(
        paths.settings_path.parent_path(),
        after_update ? INSTANCE_LOCK_WAIT_AFTER_UPDATE_S : INSTANCE_LOCK_WAIT_S);
}

}  // namespace copier::engine
