#pragma once
// Staging an accepted release: download into a private temporary folder, SHA-256 test, move into
// the updates folder of the data root.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_http.h"
#include "update/update_manifest.h"

namespace copier::updater {

inline constexpr std::size_t DIGEST_CHUNK_BYTES = 1048576;

struct StageOptions {
    // Folder that holds "updates"; the data root when absent.
    std::optional<std::filesystem::path> data_root;
    // Where the private download folder is made; the system's temporary folder when absent.
    std::optional<std::filesystem::path> temp_parent;
    HttpTimeouts timeouts = DOWNLOAD_TIMEOUTS;
    std::size_t download_chunk_bytes = DOWNLOAD_CHUNK_BYTES;
    std::size_t digest_chunk_bytes = DIGEST_CHUNK_BYTES;
    std::uint64_t max_download_bytes = MAX_DOWNLOAD_BYTES;
};

// SHA-256 of a file as 64 lower-case hexadecimal digits, read in chunks. Throws RuntimeError
// when the file cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path,
                            std::size_t chunk_bytes = DIGEST_CHUNK_BYTES);

// Case-insensitive comparison of two digest texts; nothing is trimmed.
bool digest_matches(std::string_view expected, std::string_view actual);

// Downloads `manifest.url` (at most `max_download_bytes` of it) to "dl.exe" in a new private
// temporary folder (mode 0700 from its creation on POSIX), checks its SHA-256
// against `manifest.sha256` (RuntimeError "sha256_mismatch" otherwise) and moves it to
// updates/{staged_file_name(version)}, replacing an earlier file of that name. Returns that
// path. The temporary folder is removed in every case; the updates folder never receives a
// file that failed the digest test or a partial file. A version that is_safe_version refuses
// fails with ValueError "update_version_unsafe" before anything is fetched.
// Call only with a manifest whose signature has been verified (check_for_update).
std::filesystem::path stage_update(const UpdateManifest& manifest,
                                   const DownloadProgress& progress = {},
                                   const StageOptions& options = {});

}  // namespace copier::updater
