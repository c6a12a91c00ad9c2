#include "hub_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace demo_hub {

namespace {

std::string sha256(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

AccountKeys::AccountKeys(std::vector<std::string> keys) {
    for (const std::string& key : keys) digests_.push_back(sha256(key));
}

bool AccountKeys::accepts(const std::string& candidate) const {
    if (candidate.empty()) return false;
    const std::string probe = sha256(candidate);
    int matches = 0;
    for (const std::string& digest : digests_) {
        matches |= CRYPTO_memcmp(digest.data(), probe.data(), probe.size()) == 0 ? 1 : 0;
    }
    return matches != 0;
}

std::string hello_account_key(const Json& hello) {
    static const Json kEmpty = Json::object();
    const Json* auth = copier::json::member(hello, "auth");
    const Json* payload = copier::json::member(hello, "payload");
    const Json* candidates[] = {
        copier::json::member(hello, "account_key"),
        copier::json::member(auth ? *auth : kEmpty, "account_key"),
        copier::json::member(payload ? *payload : kEmpty, "account_key"),
    };
    for (const Json* value : candidates) {
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
            return value->get<std::string>();
        }
    }
    return {};
}

std::string new_session_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    static const char* digits = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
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
        out[it.key()] = (secret && !it.value().is_null()) ? Json("***") : masked(it.value());
    }
    return out;
}

}  // namespace demo_hub
