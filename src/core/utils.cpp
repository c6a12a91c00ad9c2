/*
 * Small helpers for UTC time texts, random UUIDs, wall-clock seconds and trimming. They share no
 * state; random_bytes serves uuid4 and throws std::system_error when the system's source fails, so
 * no UUID is made from unfilled bytes.
 */
#include "core/utils.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace copier::utils {

namespace {

// Fills the buffer from the system's random source.
void random_bytes(std::uint8_t* bytes, std::size_t size) {
#ifdef _WIN32
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // An NTSTATUS is negative for warnings and errors.
    if (status < 0)
        throw std::system_error(static_cast<int>(status), std::system_category(),
                                "BCryptGenRandom");
#else
    std::size_t filled = 0;
    // The kernel's random source; it only returns short or fails when interrupted.
    while (filled < size) {
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        // A short read only moves the position on; the loop asks for the rest.
        filled += static_cast<std::size_t>(got);
    }
#endif
}

}  // namespace

std::string utc_text(std::time_t when, const char* format) {
    std::tm parts{};
#ifdef _WIN32
    ::gmtime_s(&parts, &when);
#else
    ::gmtime_r(&when, &parts);
#endif
    char text[64];
    // strftime answers 0 when the result and its terminator do not fit in 64 bytes, and the
    // returned text is then empty.
    const std::size_t n = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

std::string utc_iso() {
    return utc_text(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ");
}

std::string uuid4() {
    std::uint8_t bytes[16];
    random_bytes(bytes, sizeof bytes);
    // Keeps the low four bits and sets the high ones: 0xAB becomes 0x4B, so the third group starts
    // with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Keeps the low six bits: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, a or b.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // A dash before these bytes gives groups of 8-4-4-4-12 digits, 32 digits and 4 dashes in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

// Follows the system clock, which can be set back, so a difference of two values may be negative.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The result points into the caller's text and must not outlive it. Bytes from 0x80 up match no
// range, so UTF-8 characters stay whole.
std::string_view trim(std::string_view text) {
    const auto is_space = [](char ch) {
        return ch == ' ' || (ch >= '\t' && ch <= '\r') || (ch >= '\x1c' && ch <= '\x1f');
    };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace copier::utils
