/*
 * Checks an Ed25519 signature over a message when the key and the signature arrive as Base64 text.
 * Both texts are decoded to raw bytes through a lookup table, their lengths are tested, and
 * OpenSSL then verifies the whole message in a single call. A failure at any step gives false, so
 * the caller has one result to test. No state survives a call; the table is a compile-time
 * constant.
 */
#include "update/update_signature.h"

#include <array>
#include <memory>

#include <openssl/evp.h>

namespace copier::updater {

namespace {

constexpr std::uint8_t NOT_IN_ALPHABET = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    // Zero is a real value, that of 'A', so unused entries need a marker outside 0 to 63.
    for (auto& entry : table) entry = NOT_IN_ALPHABET;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto DECODE_TABLE = make_decode_table();

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::optional<Bytes> base64_decode_lenient(std::string_view text) {
    Bytes out;
    // An upper bound that spares reallocation: four characters give three bytes, and the extra 3
    // covers a partial group.
    out.reserve(text.size() / 4 * 3 + 3);
    int group_pos = 0;  // data characters taken in the current group of four
    int pads = 0;
    std::uint32_t carry = 0;
    for (const char ch : text) {
        // "TQ==" reaches the padding with two characters taken: the first "=" makes 3, the second
        // makes 4 and ends the data with one byte.
        if (ch == '=') {
            // Padding counts only after two data characters of a group; it ends the data once
            // the group is complete. A stray "=" elsewhere is skipped like any foreign character.
            if (group_pos >= 2 && group_pos + ++pads >= 4) return out;
            continue;
        }
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        const std::uint8_t v = DECODE_TABLE[static_cast<unsigned char>(ch)];
        if (v == NOT_IN_ALPHABET) continue;
        // Each character brings six bits; carry holds those not yet written. "TWFu" is 19, 22, 5,
        // 46: 19 and the top of 22 give 77, the remaining 6 and the top of 5 give 97, the
        // remaining 1 and 46 give 110.
        switch (group_pos) {
            case 0:
                carry = v;
                group_pos = 1;
                break;
            case 1:
                out.push_back(static_cast<std::uint8_t>((carry << 2) | (v >> 4)));
                carry = v & 0x0f;
                group_pos = 2;
                break;
            case 2:
                out.push_back(static_cast<std::uint8_t>((carry << 4) | (v >> 2)));
                carry = v & 0x03;
                group_pos = 3;
                break;
            default:
                out.push_back(static_cast<std::uint8_t>((carry << 6) | v));
                carry = 0;
                group_pos = 0;
                break;
        }
    }
    // An empty text ends at position 0 and so gives an empty result, not an absent one; the length
    // test in verify_ed25519 then refuses it.
    if (group_pos != 0) return std::nullopt;
    return out;
}

bool verify_ed25519(const Bytes& public_key, std::string_view message,
                    const Bytes& signature) noexcept {
    constexpr std::size_t KEY_BYTES = 32;
    constexpr std::size_t SIGNATURE_BYTES = 64;
    if (public_key.size() != KEY_BYTES || signature.size() != SIGNATURE_BYTES) return false;

    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), KEY_BYTES));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    // Ed25519 hashes internally: no digest is named, and the message is passed in one piece.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL may return a negative value on error, which would count as true in a plain
    // condition, so just 1 is accepted.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

bool verify_signature(std::string_view public_key_b64, std::string_view message,
                      std::string_view signature_b64) noexcept {
    try {
        const auto key = base64_decode_lenient(public_key_b64);
        if (!key) return false;
        const auto signature = base64_decode_lenient(signature_b64);
        if (!signature) return false;
        return verify_ed25519(*key, message, *signature);
    } catch (...) {
        // Only allocation can fail above; a test that cannot run has not verified anything.
        return false;
    }
}

}  // namespace copier::updater
