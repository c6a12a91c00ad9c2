/*
 * Tests the update signature check in layers: the lenient Base64 decoder, raw Ed25519 verification
 * over bytes, and the check that takes key and signature as Base64 text. A JSON suite of known
 * vectors feeds both verifiers, which must agree on each one. The hand-made cases sign with a key
 * generated during the run, so they start from a signature that verifies and then spoil one part
 * of the input.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_paths.h"
#include "update/update_signature.h"
#include "update/updater_test_support.h"

namespace copier::updater {
namespace {

using testutil::base64;
using testutil::from_hex;

// Keeps two outcomes apart: nullopt means the input was refused, while an empty string means it
// decoded to zero bytes, as "" does.
std::optional<std::string> decoded_text(std::string_view b64) {
    const auto bytes = base64_decode_lenient(b64);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64Decode, SkipsForeignCharactersAndNeedsPadding) {
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    };
    // "Q$Q*==" shrinks to "QQ==" once the foreign characters are skipped, hence "A". "QUJDR" is
    // refused as a whole: its first four letters give "ABC", but the fifth opens a group that
    // never completes.
    const Case cases[] = {
        {"", std::string()},
        {"QQ==", std::string("A")},
        {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")},
        {"QUJD\r\nREVG", std::string("ABCDEF")},
        {" Q U J D ", std::string("ABC")},
        {"Q$Q*==", std::string("A")},
        {"QQ==QUJD", std::string("A")},  // the padding ends the data
        {"+/8=", std::string("\xfb\xff")},
        {"QQ", std::nullopt},
        {"QQ=", std::nullopt},
        {"QUI", std::nullopt},
        {"Q", std::nullopt},
        {"QUJDR", std::nullopt},
        {"-_8=", std::nullopt},  // URL-safe letters are not in the alphabet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded_text(c.input), c.expected) << "input: " << c.input;
    }
}

// Every Wycheproof Ed25519 vector, through the raw verification and through the Base64 test.
TEST(Ed25519Verify, WycheproofVectors) {
    std::ifstream in(std::string(COPIER_TESTDATA_DIR) + "/ed25519/wycheproof_ed25519_test.json");
    ASSERT_TRUE(in) << "test vectors missing";
    std::stringstream text;
    text << in.rdbuf();
    const auto suite = nlohmann::json::parse(text.str());

    int checked = 0;
    for (const auto& group : suite.at("testGroups")) {
        const auto key = from_hex(group.at("publicKey").at("pk").get<std::string>());
        for (const auto& test : group.at("tests")) {
            const auto msg_bytes = from_hex(test.at("msg").get<std::string>());
            const std::string message(msg_bytes.begin(), msg_bytes.end());
            const auto sig = from_hex(test.at("sig").get<std::string>());
            // Every result other than "valid" counts as one that must be rejected.
            const bool valid = test.at("result").get<std::string>() == "valid";
            const int id = test.at("tcId").get<int>();
            EXPECT_EQ(verify_ed25519(key, message, sig), valid) << "tcId " << id;
            EXPECT_EQ(verify_signature(base64(key), message, base64(sig)), valid) << "tcId " << id;
            ++checked;
        }
    }
    // Without this count an empty group list would let the test pass having checked nothing.
    EXPECT_EQ(checked, suite.at("numberOfTests").get<int>());
}

TEST(VerifySignature, BadKeysAndSignaturesGiveFalse) {
    const testutil::TestSigningKey key;
    const std::string message = "1.2.0|abc|https://example.invalid/a.exe";
    const std::string key_b64 = key.public_key_b64();
    const std::string sig_b64 = key.sign_b64(message);
    // 32 bytes encode to 44 characters ending in one '=', and 64 bytes to 88 ending in two. The
    // cuts to 43 and 86 below therefore remove the padding and nothing else.
    ASSERT_EQ(key_b64.size(), 44u);
    ASSERT_EQ(sig_b64.size(), 88u);

    EXPECT_TRUE(verify_signature(key_b64, message, sig_b64));
    // Line breaks inside the Base64 are skipped.
    EXPECT_TRUE(verify_signature(key_b64.substr(0, 20) + "\n" + key_b64.substr(20), message,
                                 sig_b64.substr(0, 40) + "\r\n" + sig_b64.substr(40)));

    const testutil::TestSigningKey other;
    auto short_key = key.public_key();
    // Shortened before encoding, so the Base64 stays well formed and only the length of the
    // decoded key is wrong.
    short_key.pop_back();
    auto long_sig = key.sign(message);
    long_sig.push_back(0);
    std::string flipped = sig_b64;
    // The choice guarantees a change even when the character is already 'A'.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';

    struct Case {
        std::string key;
        std::string message;
        std::string sig;
        const char* why;
    };
    const Case cases[] = {
        {key_b64, message + " ", sig_b64, "other message"},
        {other.public_key_b64(), message, sig_b64, "other key"},
        {key_b64, message, flipped, "altered signature"},
        {key_b64, message, sig_b64.substr(0, 86), "signature without padding"},
        {key_b64.substr(0, 43), message, sig_b64, "key without padding"},
        {base64(short_key), message, sig_b64, "31-byte key"},
        {key_b64, message, base64(long_sig), "65-byte signature"},
        {"", message, sig_b64, "empty key"},
        {key_b64, message, "", "empty signature"},
        {"!!!!", message, "%%%%", "nothing decodable"},
        {std::string(44, '\0'), message, std::string(88, '\xff'), "binary garbage"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(verify_signature(c.key, c.message, c.sig)) << c.why;
    }
}

}  // namespace
}  // namespace copier::updater
