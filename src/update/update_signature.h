#pragma once
// Ed25519 verification of update manifests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace copier::updater {

using Bytes = std::vector<std::uint8_t>;

// Decodes standard Base64 (A-Z, a-z, 0-9, "+", "/") leniently: characters outside the alphabet,
// such as line breaks, are skipped, and decoding stops at the padding that completes the last
// group. Absent when the data ends in an incomplete group (missing "=" padding) or with a
// single stray character.
std::optional<Bytes> base64_decode_lenient(std::string_view text);

// Ed25519 (RFC 8032) verification with a raw 32-byte public key. False for a key that is not
// 32 bytes or not a usable point, a signature that is not 64 bytes, or an invalid signature.
bool verify_ed25519(const Bytes& public_key, std::string_view message,
                    const Bytes& signature) noexcept;

// The manifest signature test: both texts in Base64 (see base64_decode_lenient). Never throws;
// any decoding failure, unusable key or invalid signature gives false.
bool verify_signature(std::string_view public_key_b64, std::string_view message,
                      std::string_view signature_b64) noexcept;

}  // namespace copier::updater
