#pragma once
// Durable file writes: whole-file replacement that a crash or a full disk cannot leave half
// written, and appending a record at a time.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace copier::files {

// Writes `content` to `path` so that readers see either the old file or the whole new one: the
// bytes go to a fresh temporary file beside the target, are flushed to disk, and the temporary
// is renamed over the target. On POSIX the temporary is created with `mode` (narrowed by the
// umask) from its first moment, so a private file is never readable more widely, not even
// while it is being written. Throws copier::RuntimeError naming the path; the target is then
// unchanged and no temporary is left behind. Without `flush_to_disk` nothing waits for the
// disk: a crash of the process still leaves the old or the new file, a crash of the machine may
// not, which suits state that is rewritten often and cheap to lose.
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       unsigned mode = 0666, bool flush_to_disk = true);

// Renames `from` over `to` in one step; with `flush_to_disk` the rename itself is made durable.
// On Windows a file that another program has open (a virus scanner, a backup, the search
// indexer, a reader of ours) cannot be replaced for that moment: a refusal for a sharing
// violation or access denial is tried again, with growing pauses, for up to
// REPLACE_RETRY_WINDOW before it counts. A read-only target is replaced there as elsewhere.
// Returns the error of the last attempt; `from` is left in place when it fails.
inline constexpr std::chrono::milliseconds REPLACE_RETRY_WINDOW{2000};
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                             bool flush_to_disk = true);

// A name beside `path` for a temporary file that no other writer, in this process or another
// one on the same folder, is given: "<name>.tmp.<pid>.<counter>.<random>". Create the file
// exclusively (O_EXCL, CREATE_NEW), so that even an unlikely clash fails instead of sharing it.
std::filesystem::path unique_temporary_path(const std::filesystem::path& path);

// Appends `content` at the end of `path`, creating it when missing, and with `flush_to_disk`
// returns only once the bytes are on disk. Throws copier::RuntimeError naming the path. Unlike
// write_file_atomic this is not all or nothing: a failure (a full disk, a crash) may leave the
// first part of `content` at the end of the file, so a reader must cope with a cut-off last
// record.
void append_file(const std::filesystem::path& path, std::string_view content,
                 bool flush_to_disk = true);

// The whole file as bytes. Throws copier::RuntimeError naming the path when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace copier::files
