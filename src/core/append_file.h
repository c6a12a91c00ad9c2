#pragma once
// Appending to a file that grows a record at a time, such as a journal of changes.

#include <filesystem>
#include <string_view>

namespace copier::files {

// Appends `content` at the end of `path`, creating it (with `mode`, narrowed by the umask, on
// POSIX) when missing, and with `flush_to_disk` returns only once the bytes are on disk. Throws
// copier::RuntimeError naming the path. Unlike write_file_atomic this is not all or nothing: a
// failure (a full disk, a crash) may leave the first part of `content` at the end of the file, so
// a reader must cope with a cut-off last record.
void append_file(const std::filesystem::path& path, std::string_view content, unsigned mode = 0666,
                 bool flush_to_disk = true);

}  // namespace copier::files
