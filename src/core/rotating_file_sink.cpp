#include "core/rotating_file_sink.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace copier::logging {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// The C library's append mode seeks to the end and then writes, in two steps, so two outlets
// on one file (the old and the new one while the logger is rebuilt) could write over each
// other's records. A handle with append access alone has the system put every write at the
// end in one step, as O_APPEND does elsewhere.
std::FILE* open_for_append(const fs::path& path, std::error_code& ec) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec.assign(static_cast<int>(::GetLastError()), std::system_category());
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd == -1) {
        ec.assign(errno, std::generic_category());
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "ab");
    if (file == nullptr) {
        ec.assign(errno, std::generic_category());
        ::_close(fd);
    }
    return file;
}
#else
std::FILE* open_for_append(const fs::path& path, std::error_code& ec) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) ec.assign(errno, std::generic_category());
    return file;
}
#endif

}  // namespace

RotatingFileSink::RotatingFileSink(fs::path path, std::size_t max_bytes, int backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
    open();
}

RotatingFileSink::~RotatingFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

void RotatingFileSink::open() {
    std::error_code ec;
    file_ = open_for_append(path_, ec);
    if (file_ == nullptr) throw fs::filesystem_error("cannot open log file", path_, ec);
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    size_ = end > 0 ? static_cast<std::size_t>(end) : 0;
}

fs::path RotatingFileSink::backup(int index) const {
    fs::path name = path_;
    name += "." + std::to_string(index);
    return name;
}

void RotatingFileSink::rotate() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::error_code ec;
    if (backup_count_ > 0) {
        // rename() replaces its target, so the oldest backup goes when .N-1 moves onto it.
        for (int i = backup_count_ - 1; i >= 1; --i) {
            if (fs::exists(backup(i), ec)) fs::rename(backup(i), backup(i + 1), ec);
        }
        fs::rename(path_, backup(1), ec);
    } else {
        fs::remove(path_, ec);
    }
    open();
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t text;
    formatter_->format(msg, text);
    // An empty file is never rotated: a single record above the limit would otherwise push a
    // real backup off the end for nothing.
    // A file lost to a failed rotation is opened again, not rotated again.
    if (file_ == nullptr) open();
    if (max_bytes_ > 0 && size_ > 0 && size_ + text.size() >= max_bytes_) rotate();
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), file_);
    size_ += written;
    std::fflush(file_);
    if (written != text.size()) {
        throw fs::filesystem_error("cannot write log file", path_,
                                   std::error_code(errno, std::generic_category()));
    }
}

void RotatingFileSink::flush_() {
    if (file_ != nullptr) std::fflush(file_);
}

}  // namespace copier::logging
