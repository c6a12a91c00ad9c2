#include "update/update_http.h"

#include <exception>
#include <fstream>
#include <mutex>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/errors.h"

namespace copier::updater {

namespace {

using Clock = std::chrono::steady_clock;

void ensure_curl_initialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw RuntimeError("curl_global_init failed");
        }
    });
}

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Receives each piece of the body and the announced body size, when there is one.
using BodySink = std::function<void(const char*, std::size_t, std::optional<std::uint64_t>)>;

// State shared with libcurl's callbacks for one request. Failures inside callbacks are kept
// here and raised after the transfer: nothing may unwind through libcurl's C frames.
struct Transfer {
    CURL* handle = nullptr;
    std::chrono::milliseconds read_timeout{};
    BodySink sink;
    Clock::time_point last_activity = Clock::now();
    bool connecting = true;  // the connect time-out governs until the request can be sent
    bool stalled = false;
    long bad_status = 0;
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool too_large = false;
    bool was_https = false;  // some request of this transfer went over HTTPS
    bool left_https = false;
    std::exception_ptr sink_failure;
};

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char ch = url[i];
        if ((ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch) != scheme[i])
            return false;
    }
    return true;
}

std::mutex trusted_ca_mutex;
std::string trusted_ca_file;  // empty: the system's roots

// A new socket is about to connect (first request or a redirect to another host).
int on_socket(void* user, curl_socket_t, curlsocktype) {
    static_cast<Transfer*>(user)->connecting = true;
    return CURL_SOCKOPT_OK;
}

// Connected; the request goes out now, so the wait for the response starts here. Called again
// for every redirect, which is where a step from HTTPS back to plain HTTP is stopped (also in a
// chain that started on HTTP), before the request is sent.
int on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    char* url = nullptr;
    curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &url);
    const bool https = url != nullptr && is_https(url);
    if (t->was_https && !https) {
        t->left_https = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t->was_https = t->was_https || https;
    t->connecting = false;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->last_activity = Clock::now();
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    t->last_activity = Clock::now();
    // Redirect bodies never reach here, so the status seen now is the final one: an error
    // page is refused before a byte of it is kept.
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        t->bad_status = status;
        return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    // An announced size over the limit is refused at the first piece; an unannounced or false
    // one is caught by counting, before the piece that passes the limit is kept.
    if ((total && *total > t->max_bytes) || bytes > t->max_bytes - t->received) {
        t->too_large = true;
        return 0;
    }
    t->received += bytes;
    try {
        t->sink(data, bytes, total);
    } catch (...) {
        t->sink_failure = std::current_exception();
        return 0;
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->connecting && Clock::now() - t->last_activity > t->read_timeout) {
        t->stalled = true;
        return 1;  // abort the transfer
    }
    return 0;
}

template <typename T>
void set_option(CURL* handle, CURLoption option, T value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
        throw RuntimeError(fmt::format("curl option {} refused", static_cast<int>(option)));
    }
}

double seconds(std::chrono::milliseconds ms) {
    return static_cast<double>(ms.count()) / 1000.0;
}

void perform_get(const std::string& url, const HttpTimeouts& timeouts, std::size_t buffer_bytes,
                 std::uint64_t max_bytes, BodySink sink) {
    ensure_curl_initialized();
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) throw RuntimeError("curl_easy_init failed");
    CURL* h = handle.get();

    Transfer transfer;
    transfer.handle = h;
    transfer.read_timeout = timeouts.read;
    transfer.sink = std::move(sink);
    transfer.max_bytes = max_bytes;
    char error_text[CURL_ERROR_SIZE] = {};

    set_option(h, CURLOPT_URL, url.c_str());
    set_option(h, CURLOPT_USERAGENT, UPDATER_USER_AGENT);
    set_option(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(h, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
    set_option(h, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(h, CURLOPT_MAXREDIRS, 10L);
    set_option(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    set_option(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    {
        std::lock_guard lock(trusted_ca_mutex);
        if (!trusted_ca_file.empty()) set_option(h, CURLOPT_CAINFO, trusted_ca_file.c_str());
    }
    set_option(h, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
    set_option(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    set_option(h, CURLOPT_BUFFERSIZE, static_cast<long>(buffer_bytes));
    set_option(h, CURLOPT_ERRORBUFFER, error_text);
    set_option(h, CURLOPT_SOCKOPTFUNCTION, &on_socket);
    set_option(h, CURLOPT_SOCKOPTDATA, &transfer);
    set_option(h, CURLOPT_PREREQFUNCTION, &on_prereq);
    set_option(h, CURLOPT_PREREQDATA, &transfer);
    set_option(h, CURLOPT_HEADERFUNCTION, &on_header);
    set_option(h, CURLOPT_HEADERDATA, &transfer);
    set_option(h, CURLOPT_WRITEFUNCTION, &on_body);
    set_option(h, CURLOPT_WRITEDATA, &transfer);
    // The per-read time-out is watched from the progress callback, which libcurl calls at
    // least about once a second even while no data arrives.
    set_option(h, CURLOPT_NOPROGRESS, 0L);
    set_option(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set_option(h, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    if (transfer.sink_failure) std::rethrow_exception(transfer.sink_failure);
    if (transfer.left_https) {
        throw ConnectionError("redirect from HTTPS to plain HTTP refused");
    }
    if (transfer.bad_status != 0) {
        throw RuntimeError(fmt::format("HTTP Error {}", transfer.bad_status));
    }
    if (transfer.too_large) {
        throw RuntimeError(fmt::format("response body larger than {} bytes", max_bytes));
    }
    if (transfer.stalled) {
        throw TimeoutError(fmt::format("read timed out: no data for {} s", seconds(timeouts.read)));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        throw TimeoutError(
            fmt::format("connect timed out after {} s: {}", seconds(timeouts.connect), error_text));
    }
    if (rc != CURLE_OK) {
        throw ConnectionError(fmt::format("{}: {}", curl_easy_strerror(rc), error_text));
    }
    // A body-less final response (e.g. 204, or an error status without content) never reached
    // on_body, so the status is checked here as well.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) throw RuntimeError(fmt::format("HTTP Error {}", status));
}

}  // namespace

std::string http_get(const std::string& url, const HttpTimeouts& timeouts,
                     std::uint64_t max_bytes) {
    std::string body;
    perform_get(url, timeouts, CURL_MAX_WRITE_SIZE, max_bytes,
                [&body](const char* data, std::size_t size, std::optional<std::uint64_t>) {
                    body.append(data, size);
                });
    return body;
}

json::Json fetch_manifest(const std::string& url, const HttpTimeouts& timeouts) {
    return json::parse(http_get(url, timeouts, MAX_MANIFEST_BYTES));
}

void http_download(const std::string& url, const std::filesystem::path& dest,
                   const HttpTimeouts& timeouts, std::size_t chunk_bytes,
                   const DownloadProgress& progress, std::uint64_t max_bytes) {
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) throw RuntimeError("cannot create download file");
    try {
        std::uint64_t received = 0;
        perform_get(url, timeouts, chunk_bytes, max_bytes,
                    [&](const char* data, std::size_t size, std::optional<std::uint64_t> total) {
                        out.write(data, static_cast<std::streamsize>(size));
                        if (!out) throw RuntimeError("cannot write download file");
                        received += size;
                        if (progress) progress(received, total);
                    });
        out.close();
        if (!out) throw RuntimeError("cannot write download file");
    } catch (...) {
        // A cut-off or broken download is of no use, and may be large: it goes at once.
        out.close();
        std::error_code ignored;
        std::filesystem::remove(dest, ignored);
        throw;
    }
}

void set_trusted_ca_file_for_tests(const std::filesystem::path& pem_file) {
    std::lock_guard lock(trusted_ca_mutex);
    // libcurl hands the name to OpenSSL, which reads it as UTF-8 on every system.
    const std::u8string name = pem_file.u8string();
    trusted_ca_file.assign(name.begin(), name.end());
}

}  // namespace copier::updater
