/*
 * Decides whether a client's account key is accepted, makes session tokens and hides both in
 * printed frames. AccountKeys keeps SHA-256 digests instead of the keys, and the key that
 * hello_account_key() finds in a HELLO is hashed the same way before it is compared. masked()
 * rebuilds a frame recursively and leaves the original as it was. The platform helpers for hashing
 * and random bytes throw std::runtime_error on failure.
 */
#include "hub_keys.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

#include <stdexcept>

namespace demo_hub {

namespace {

// The system's hashing and random numbers: CNG on Windows, OpenSSL elsewhere.
#ifdef _WIN32
std::string sha256(const std::string& text) {
    unsigned char digest[32];
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
        throw std::runtime_error("SHA-256 unavailable");
    const NTSTATUS status = ::BCryptHash(algorithm, nullptr, 0,
                                         reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                         static_cast<ULONG>(text.size()), digest, sizeof digest);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    // Checked only after the provider is closed, so that the throw does not leak its handle.
    if (status < 0) throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool same_bytes(const std::string& a, const std::string& b) {
    // Every byte is looked at, whatever differs first.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void random_bytes(unsigned char* bytes, std::size_t size) {
    if (::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size),
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        throw std::runtime_error("no random bytes");
}
#else
std::string sha256(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // The size is passed explicitly because a digest may contain zero bytes, which would cut short
    // a plain C string.
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// Both strings must have the same length, as two SHA-256 digests do (32 bytes); just one of the
// sizes is used.
bool same_bytes(const std::string& a, const std::string& b) {
    return CRYPTO_memcmp(a.data(), b.data(), b.size()) == 0;
}

void random_bytes(unsigned char* bytes, std::size_t size) {
    if (RAND_bytes(bytes, static_cast<int>(size)) != 1) throw std::runtime_error("no random bytes");
}
#endif

}  // namespace

AccountKeys::AccountKeys(std::vector<std::string> keys) {
    for (const std::string& key : keys) digests_.push_back(sha256(key));
}

bool AccountKeys::accepts(const std::string& candidate) const {
    // A HELLO without a usable key arrives here as an empty string and is refused before any
    // hashing.
    if (candidate.empty()) return false;
    const std::string probe = sha256(candidate);
    int matches = 0;
    for (const std::string& digest : digests_) {
        matches |= same_bytes(digest, probe) ? 1 : 0;
    }
    return matches != 0;
}

std::string hello_account_key(const Json& hello) {
    // Searched in place of a missing auth or payload, so that no null pointer is dereferenced
    // below.
    static const Json kEmpty = Json::object();
    const Json* auth = copier::json::member(hello, "auth");
    const Json* payload = copier::json::member(hello, "payload");
    const Json* candidates[] = {
        copier::json::member(hello, "account_key"),
        copier::json::member(auth ? *auth : kEmpty, "account_key"),
        copier::json::member(payload ? *payload : kEmpty, "account_key"),
    };
    for (const Json* value : candidates) {
        // A number, a null or an empty text does not end the search: with an empty top-level
        // account_key and "k1" under auth, the result is "k1".
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
            return value->get<std::string>();
        }
    }
    return {};
}

std::string new_session_token() {
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    static const char* digits = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: 0x3A becomes "3a" and 0x05 becomes "05", so 16 bytes give exactly 32
        // digits.
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 0x0F]);
    }
    return token;
}

Json masked(const Json& frame) {
    if (frame.is_array()) {
        Json out = Json::array();
        for (const Json& item : frame) out.push_back(masked(item));
        return out;
    }
    if (!frame.is_object()) return frame;
    Json out = Json::object();
    for (auto it = frame.begin(); it != frame.end(); ++it) {
        const bool secret = it.key() == "account_key" || it.key() == "session_token";
        // The whole value is replaced, even an object or array, while a null stays visible as
        // null. Members with other names are searched in turn.
        out[it.key()] = (secret && !it.value().is_null()) ? Json("***") : masked(it.value());
    }
    return out;
}

}  // namespace demo_hub
