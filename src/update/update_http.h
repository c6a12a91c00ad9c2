#pragma once
// HTTP GET for the updater (libcurl): the manifest fetch and the streamed download.
//
// Every request sends User-Agent "Halvorex-Slave-Updater/1", follows redirects (HTTP and HTTPS
// only; once a request went over HTTPS, no redirect may lead back to plain HTTP), checks HTTPS
// certificates against the system's trusted roots and treats a final status outside 200-299 as
// a failure. There is a time-out for connecting and one for each read (no data for that long),
// none for the whole transfer, and a limit on the body's size: a server cannot fill memory or
// the disk by sending without end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

namespace copier::updater {

inline constexpr const char* UPDATER_USER_AGENT = "Halvorex-Slave-Updater/1";

struct HttpTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds read{10000};  // longest wait for the next bytes of the response
};

inline constexpr HttpTimeouts MANIFEST_TIMEOUTS{std::chrono::seconds(10), std::chrono::seconds(10)};
inline constexpr HttpTimeouts DOWNLOAD_TIMEOUTS{std::chrono::seconds(30), std::chrono::seconds(30)};
inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 262144;
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 64 * 1024;
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 512ull * 1024 * 1024;

// Bytes received so far, and the body's full size when the server announced it.
using DownloadProgress =
    std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// The whole response body. Throws ConnectionError (unreachable, interrupted, refused redirect),
// TimeoutError (connect or read time-out) or RuntimeError ("HTTP Error {status}", or "response
// body larger than {max_bytes} bytes" as soon as the announced or received size passes it).
std::string http_get(const std::string& url, const HttpTimeouts& timeouts, std::uint64_t max_bytes);

// Fetches the manifest, at most MAX_MANIFEST_BYTES of it: the body must be strict UTF-8 without
// a byte-order mark and one JSON value, which is returned (json::ParseError otherwise).
// Failures as http_get.
json::Json fetch_manifest(const std::string& url, const HttpTimeouts& timeouts = MANIFEST_TIMEOUTS);

// Streams the body into `dest` (created or truncated), in chunks of at most `chunk_bytes` as
// they arrive, calling `progress` after each. A body larger than `max_bytes` is cut off before
// the part beyond the limit is written. Failures as http_get; a failure to write the file is a
// RuntimeError. On failure `dest` is removed.
void http_download(const std::string& url, const std::filesystem::path& dest,
                   const HttpTimeouts& timeouts = DOWNLOAD_TIMEOUTS,
                   std::size_t chunk_bytes = DOWNLOAD_CHUNK_BYTES,
                   const DownloadProgress& progress = {},
                   std::uint64_t max_bytes = MAX_DOWNLOAD_BYTES);

// Tests only: trust the certificates in this PEM file (instead of the system's roots) for every
// later request; an empty path returns to the system's roots.
void set_trusted_ca_file_for_tests(const std::filesystem::path& pem_file);

}  // namespace copier::updater
