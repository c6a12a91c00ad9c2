/*
 * Pins down, with tables of input and expected result, the update functions that work on text
 * alone: comparing versions, reading a manifest, joining the signed text and judging a version as
 * part of a file name. No server, file or key is used, so a new case is mostly one more row.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "update/updater.h"

namespace copier::updater {
namespace {

using json::Json;

TEST(IsNewerVersion, ComparesNumericPieces) {
    struct Case {
        const char* current;
        const char* remote;
        bool newer;
    };
    // Pieces between dots are compared as whole numbers from the left, and the shorter version is
    // filled up with zeros: "1.10" is above "1.9" as 10 is above 9, and "1.0" equals "1.0.0". A
    // piece that is not a number counts as 0, so "1.1-beta" is 1, 0 and no newer than "1.0.0".
    // Pieces too large for 64 bits still rank above small ones.
    const Case cases[] = {
        {"1.0.0", "1.0.1", true},
        {"1.0.0", "1.0.0.1", true},
        {"1.0.0", " 2.0 ", true},
        {"1.0.0", "2..0", true},  // pieces 2, 0, 0
        {"1.0.0", "1.0", false},
        {"1.0.0", "1.0.0", false},
        {"1.0.0", "0.9.9", false},
        {"1.0.0", "1.1-beta", false},  // pieces 1, 0
        {"1.0.0", "v2.0", false},      // pieces 0, 0
        {"1.9", "1.10", true},
        {"1.10", "1.9", false},
        {"1.0.0", "1. 1 ", true},    // white space around a piece
        {"1.0.0", "1.+1", true},     // a sign
        {"1.0.0", "1.-1", false},    // a negative piece
        {"1.0.0", "1.0_1", true},    // digits grouped by "_"
        {"1.0.0", "1.0__1", false},  // not a number: 0
        {"1.0.0", "1.0.0.0.0", false},
        {"1.0.0", "", false},
        {"", "0.0.1", true},
        {"1.0.0", "1.-0", false},
        {"1.0.0", "99999999999999999999999999.0", true},
        {"99999999999999999999999999", "99999999999999999999999998", false},
        {"-5", "-4", true},
        {"-5", "-6", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(c.current, c.remote), c.newer)
            << "current '" << c.current << "' remote '" << c.remote << "'";
    }
}

TEST(ParseManifest, TakesTextsAsReceived) {
    struct Case {
        const char* json;
        UpdateManifest expected;
    };
    // Values that are not texts are converted: 2 becomes "2" and true becomes "True", while 0,
    // null, false and empty containers become "". "signature" is taken only when "sig_b64" comes
    // out empty.
    const Case cases[] = {
        {R"({"version":"1.2.0","url":"https://h/a.exe","sha256":"AB","sig_b64":"c2ln","x":1})",
         {"1.2.0", "https://h/a.exe", "AB", "c2ln"}},
        {R"({"version":" 1.2 ","url":" u ","sha256":"ab ","sig_b64":" s"})",
         {" 1.2 ", " u ", "ab ", " s"}},
        {R"({"sig_b64":"","signature":"alt"})", {"", "", "", "alt"}},
        {R"({"signature":"alt"})", {"", "", "", "alt"}},
        {R"({"sig_b64":"main","signature":"alt"})", {"", "", "", "main"}},
        {R"({"sig_b64":null,"signature":""})", {"", "", "", ""}},
        {R"({"version":2,"url":true,"sha256":1.5,"sig_b64":false})", {"2", "True", "1.5", ""}},
        {R"({"version":0,"url":null,"sha256":[],"sig_b64":{}})", {"", "", "", ""}},
        {R"({})", {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_manifest(json::parse(c.json)), c.expected) << c.json;
    }
    for (const char* not_object : {"[]", "[1]", "\"x\"", "null", "3"}) {
        EXPECT_THROW(parse_manifest(json::parse(not_object)), ValueError) << not_object;
    }
}

TEST(SignedMessage, JoinsFieldsAsWritten) {
    // The order is version, digest, address, unlike the struct's, and the signature is left out.
    // Blanks and letter case stay as received, since a changed character would break the
    // signature.
    EXPECT_EQ(signed_message({"1.2.0", "https://h/a.exe", "ABcd", "sig"}),
              "1.2.0|ABcd|https://h/a.exe");
    EXPECT_EQ(signed_message({" 1.2.0", "u ", "d", ""}), " 1.2.0|d|u ");
}

TEST(SafeVersion, RefusesWhatCouldLeaveTheUpdatesFolder) {
    // The longest accepted text has 128 characters. The one with a zero byte is given its length,
    // 5, because a plain literal would end at "1.0".
    const std::pair<std::string, bool> cases[] = {
        {"1.2.0", true},
        {"1.2.0-beta+build_5", true},
        {" 2.0 ", true},
        {"..", true},  // stays a plain name behind the "mt5_slave_" prefix
        {std::string(128, '9'), true},
        {std::string(129, '9'), false},
        {"", false},
        {"../../x", false},
        {"1/2", false},
        {"1\\2", false},
        {"C:x", false},
        {"1.0\n2", false},
        {std::string("1.0\0x", 5), false},
        {"1.0\"", false},
        {"%PATH%", false},
        {"$(id)", false},
        {"1.0'", false},
        {"versión", false},
        {"a*b", false},
    };
    for (const auto& [version, safe] : cases) {
        EXPECT_EQ(is_safe_version(version), safe) << version;
    }
#ifdef _WIN32
    EXPECT_EQ(staged_file_name("1.2.0"), "mt5_slave_1.2.0.exe");
#else
    EXPECT_EQ(staged_file_name("1.2.0"), "mt5_slave_1.2.0");
#endif
}

TEST(PromptTexts, AreTheUsersWording) {
    EXPECT_EQ(update_prompt_text("1.2.0"),
              "New version available: 1.2.0\n\nDownload and install now?");
    EXPECT_STREQ(UPDATE_PROMPT_TITLE, "Update available");
    EXPECT_STREQ(UPDATE_RESTART_TITLE, "Update");
    EXPECT_STREQ(UPDATE_RESTART_TEXT, "The update will be applied and the app will restart.");
}

}  // namespace
}  // namespace copier::updater
