/*
 * Appends bytes to a file through one implementation for Windows and one for POSIX. Both open the
 * file, creating it if missing, loop until all the content is written or an error occurs, flush on
 * request, and close. An error after opening is held in a local and thrown through fail only once
 * the handle is closed, so that the throw does not leak it. Empty content skips the loop but still
 * creates the file.
 */
#include "core/append_file.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/errors.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace copier::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, const std::string& what) {
    throw RuntimeError("cannot append to " + path.string() + ": " + what);
}

}  // namespace

#ifdef _WIN32
void append_file(const fs::path& path, std::string_view content, unsigned /*mode*/,
                 bool flush_to_disk) {
    // Shared for reading, writing and deletion, so that a reader or the rewrite that replaces
    // the file is never refused because of this handle.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail(path, std::system_category().message(static_cast<int>(::GetLastError())));
    DWORD error = ERROR_SUCCESS;
    std::size_t done = 0;
    while (error == ERROR_SUCCESS && done < content.size()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so content goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes writes of 1, 1 and 0.5 GiB.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        if (!::WriteFile(h, content.data() + done, chunk, &written, nullptr)) {
            error = ::GetLastError();
        }
        done += written;
    }
    if (error == ERROR_SUCCESS && flush_to_disk && !::FlushFileBuffers(h)) error = ::GetLastError();
    ::CloseHandle(h);
    if (error != ERROR_SUCCESS) fail(path, std::system_category().message(static_cast<int>(error)));
}
#else
void append_file(const fs::path& path, std::string_view content, unsigned mode,
                 bool flush_to_disk) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd < 0) fail(path, std::generic_category().message(errno));
    const char* data = content.data();
    std::size_t left = content.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            // A signal arrived before any byte was written, so the same range can be retried
            // without duplicating data.
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // write may accept fewer bytes than asked: if 40 of 100 are taken, the next pass sends the
        // remaining 60.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (err == 0 && flush_to_disk && ::fdatasync(fd) != 0) err = errno;
    // close can report a delayed write error, but an earlier error is kept as the first cause.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) fail(path, std::generic_category().message(err));
}
#endif

}  // namespace copier::files
