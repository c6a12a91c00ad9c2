#include "core/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/errors.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace copier::files {

namespace fs = std::filesystem;

namespace {

std::string describe_errno(int err) {
    return std::generic_category().message(err);
}

[[noreturn]] void fail(const fs::path& path, const std::string& what) {
    throw RuntimeError("cannot write " + path.string() + ": " + what);
}

#ifdef _WIN32
// Writes all of `content` and, with `flush_to_disk`, waits for the disk; 0 or the error.
DWORD write_and_flush(HANDLE h, std::string_view content, bool flush_to_disk) {
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD written = 0;
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        if (!::WriteFile(h, content.data() + done, chunk, &written, nullptr))
            return ::GetLastError();
        done += written;
    }
    if (flush_to_disk && !::FlushFileBuffers(h)) return ::GetLastError();
    return 0;
}

// Creates the temporary exclusively, writes the content and forces it to disk, so the rename
// below can never publish a file whose data is still only in the cache; returns its path.
fs::path write_temporary(const fs::path& path, std::string_view content, unsigned /*mode*/,
                         bool flush_to_disk) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const fs::path tmp = unique_temporary_path(path);
        HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
            fail(path, "cannot create " + tmp.string() + ": " +
                           std::system_category().message(static_cast<int>(err)));
        }
        const DWORD err = write_and_flush(h, content, flush_to_disk);
        ::CloseHandle(h);
        if (err != 0) {
            ::DeleteFileW(tmp.c_str());
            fail(path, "write failed: " + std::system_category().message(static_cast<int>(err)));
        }
        return tmp;
    }
    fail(path, "no free temporary name");
}
#else
// Writes all of `content` and, with `flush_to_disk`, waits for the disk; 0 or the errno.
int write_and_flush(int fd, std::string_view content, bool flush_to_disk) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (flush_to_disk && ::fsync(fd) != 0) return errno;
    return 0;
}

fs::path write_temporary(const fs::path& path, std::string_view content, unsigned mode,
                         bool flush_to_disk) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const fs::path tmp = unique_temporary_path(path);
        // O_EXCL: never reuse (or follow a link planted at) an existing name.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              static_cast<mode_t>(mode));
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail(path, "cannot create " + tmp.string() + ": " + describe_errno(errno));
        }
        int err = write_and_flush(fd, content, flush_to_disk);
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) {
            ::unlink(tmp.c_str());
            fail(path, describe_errno(err));
        }
        return tmp;
    }
    fail(path, "no free temporary name");
}
#endif

#ifdef _WIN32
// Replaces the target in one step; write-through so the new name is on disk when this returns.
DWORD replace_once(const fs::path& tmp, const fs::path& path, bool flush_to_disk) {
    const DWORD flags =
        MOVEFILE_REPLACE_EXISTING | (flush_to_disk ? MOVEFILE_WRITE_THROUGH : DWORD{0});
    const auto move = [&] { return ::MoveFileExW(tmp.c_str(), path.c_str(), flags) != FALSE; };
    if (move()) return ERROR_SUCCESS;
    DWORD error = ::GetLastError();
    // A read-only target refuses to be replaced on Windows, unlike a rename elsewhere: the
    // attribute is cleared and the move tried once more.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (move()) return ERROR_SUCCESS;
        error = ::GetLastError();
        ::SetFileAttributesW(path.c_str(), attributes);
    }
    return error;
}

// Another handle on the target (opened without FILE_SHARE_DELETE) refuses the replace with one
// of these for as long as it is open.
bool held_by_another_handle(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}
#endif

}  // namespace

#ifdef _WIN32
std::error_code replace_file(const fs::path& from, const fs::path& to, bool flush_to_disk) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point give_up = Clock::now() + REPLACE_RETRY_WINDOW;
    std::chrono::milliseconds pause{5};
    for (;;) {
        const DWORD error = replace_once(from, to, flush_to_disk);
        if (error == ERROR_SUCCESS) return {};
        const Clock::time_point now = Clock::now();
        if (!held_by_another_handle(error) || now >= give_up)
            return std::error_code(static_cast<int>(error), std::system_category());
        // Most holders (a scanner's look, a reader) let go within milliseconds; a backup may take
        // longer. Short pauses first, never past the window.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, give_up - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{250});
    }
}
#else
std::error_code replace_file(const fs::path& from, const fs::path& to, bool flush_to_disk) {
    if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    if (!flush_to_disk) return {};
    // Make the rename itself durable; the data is already on disk, so this is best effort.
    const fs::path dir = to.has_parent_path() ? to.parent_path() : fs::path(".");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}
#endif

fs::path unique_temporary_path(const fs::path& path) {
    // The process id and counter keep writers of one machine apart; the random part covers what
    // they cannot: a reused process id, or another machine or container on a shared folder.
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
#ifdef _WIN32
    const long pid = _getpid();
#else
    const long pid = static_cast<long>(::getpid());
#endif
    fs::path tmp = path;
    tmp += ".tmp." + std::to_string(pid) + "." + std::to_string(counter++) + "." +
           fmt::format("{:016x}", random());
    return tmp;
}

void write_file_atomic(const fs::path& path, std::string_view content, unsigned mode,
                       bool flush_to_disk) {
    const fs::path tmp = write_temporary(path, content, mode, flush_to_disk);
    if (const std::error_code ec = replace_file(tmp, path, flush_to_disk)) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        fail(path, system_error_text(ec.value()));
    }
}

std::string read_file(const fs::path& path) {
    std::error_code ec;
    // A folder opens as a stream that reads nothing; name the real problem instead.
    if (fs::is_directory(path, ec))
        throw RuntimeError("cannot read " + path.string() + ": is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RuntimeError("cannot read " + path.string() + ": " + describe_errno(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw RuntimeError("cannot read " + path.string());
    return text;
}

#ifdef _WIN32
void append_file(const fs::path& path, std::string_view content, bool flush_to_disk) {
    // Shared for reading, writing and deletion, so that a reader, or the rewrite that replaces
    // the file, is never refused because of this handle. GENERIC_WRITE rather than append-only
    // access, because FlushFileBuffers needs it; this process is the file's one writer.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail(path, "cannot open for appending: " +
                       std::system_category().message(static_cast<int>(::GetLastError())));
    }
    if (!::SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END)) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(h);
        fail(path,
             "cannot open for appending: " + std::system_category().message(static_cast<int>(err)));
    }
    const DWORD err = write_and_flush(h, content, flush_to_disk);
    ::CloseHandle(h);
    if (err != 0)
        fail(path, "append failed: " + std::system_category().message(static_cast<int>(err)));
}
#else
void append_file(const fs::path& path, std::string_view content, bool flush_to_disk) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) fail(path, "cannot open for appending: " + describe_errno(errno));
    int err = write_and_flush(fd, content, flush_to_disk);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) fail(path, "append failed: " + describe_errno(err));
}
#endif

}  // namespace copier::files
