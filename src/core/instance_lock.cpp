#include "core/instance_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/errors.h"

namespace copier::instance {

namespace {

// How often a waiting start tries the lock again.
constexpr auto kRetry = std::chrono::milliseconds(100);

#ifdef _WIN32
// A file opened with no sharing at all: a second open fails until the holder closes it or ends.
// The handle is not inherited, so a process started from here (the update script) never holds
// the lock on this process's behalf.
std::optional<std::intptr_t> try_lock_file(const std::filesystem::path& file) {
    const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(h);
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return std::nullopt;
    throw RuntimeError("cannot open lock file " + file.string() + ": error " + std::to_string(err));
}

void unlock_file(std::intptr_t handle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}
#else
// An exclusive flock on the open file. Close-on-exec, so a process started from here (the
// update script) never holds the lock on this process's behalf.
std::optional<std::intptr_t> try_lock_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw RuntimeError("cannot open lock file " + file.string() + ": " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK || err == EINTR) return std::nullopt;
    throw RuntimeError("cannot lock " + file.string() + ": " + std::strerror(err));
}

void unlock_file(std::intptr_t handle) {
    ::close(static_cast<int>(handle));  // closing the last descriptor releases the flock
}
#endif

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& folder,
                                                    double wait_s) {
    using Clock = std::chrono::steady_clock;
    const std::filesystem::path file = folder / LOCK_FILE_NAME;
    const double bounded = wait_s > 0.0 ? std::min(wait_s, 3600.0) : 0.0;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(bounded));
    for (;;) {
        if (const auto handle = try_lock_file(file)) {
            return std::unique_ptr<InstanceLock>(new InstanceLock(file, *handle));
        }
        if (Clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(kRetry);
    }
}

InstanceLock::~InstanceLock() {
    unlock_file(handle_);
}

std::string folder_in_use_message(const std::filesystem::path& folder) {
    return "Another copy of the application is already running with the data folder " +
           folder.string() +
           ". Only one copy may use a data folder at a time: close the other copy, or start "
           "this one with a different data folder (APPDATA).";
}

}  // namespace copier::instance
