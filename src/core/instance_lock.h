#pragma once
// One running copy of the application per data folder. Two copies on one folder would write the
// same ticket map over each other, so the second copy must refuse to start. The lock is held
// through an open file, which the system lets go of however the process ends, so a crash never
// leaves a stale lock behind.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace copier::instance {

// The lock file's name inside the folder.
inline constexpr const char* LOCK_FILE_NAME = "instance.lock";

class InstanceLock {
  public:
    // Takes the lock of `folder` (creating its lock file), trying again until `wait_s` seconds
    // have passed: an application that an update restarts may find its predecessor still
    // ending. Null when another process holds it. Throws RuntimeError when the lock file cannot
    // be opened at all.
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& folder,
                                                 double wait_s);
    // Lets the lock go.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    InstanceLock(std::filesystem::path path, std::intptr_t handle)
        : path_(std::move(path)), handle_(handle) {}

    std::filesystem::path path_;
    std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
};

// The message for the user when the folder is taken.
std::string folder_in_use_message(const std::filesystem::path& folder);

}  // namespace copier::instance
