#pragma once
// HTTP GET for the updater (libcurl): the manifest fetch and the streamed download.
//
// Every request sends User-Agent "Halvorex-Slave-Updater/1", follows redirects (HTTP and HTTPS
// only), checks HTTPS certificates against the system's trusted roots and treats a final status
// outside 200-299 as a failure. There is a time-out for connecting and one for each read (no
// data for that long), none for the whole transfer.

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

// Bytes received so far, and the body's full size when the server announced it.
using DownloadProgress =
    std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// The whole response body. Throws ConnectionError (unreachable, interrupted, refused redirect),
// TimeoutError (connect or read time-out) or RuntimeError ("HTTP Error {status}").
std::string http_get(const std::string& url, const HttpTimeouts& timeouts);

// Fetches the manifest: the body must be strict UTF-8 without a byte-order mark and one JSON
// value, which is returned (json::ParseError otherwise). Failures as http_get.
json::Json fetch_manifest(const std::string& url, const HttpTimeouts& timeouts = MANIFEST_TIMEOUTS);

// Streams the body into `dest` (created or truncated), in chunks of at most `chunk_bytes` as
// they arrive, calling `progress` after each. Failures as http_get; a failure to write the file
// is a RuntimeError. On failure `dest` may hold part of the body: the caller owns its clean-up.
void http_download(const std::string& url, const std::filesystem::path& dest,
                   const HttpTimeouts& timeouts = DOWNLOAD_TIMEOUTS,
                   std::size_t chunk_bytes = DOWNLOAD_CHUNK_BYTES,
                   const DownloadProgress& progress = {});

}  // namespace copier::updater
