/*
 * Checks the readers that turn text into numbers, and two string helpers, by comparing tables of
 * inputs with expected values; std::nullopt marks text that must be refused whole rather than read
 * up to the first bad character.
 */
#include "engine/text_values.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/utils.h"

namespace copier::engine {
namespace {

TEST(ParseDoubleText, DecimalNumbersWithBlanksAndSign) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"0.5", 0.5},          {" 0.5\t", 0.5},       {"+2", 2.0},
        {"-2.5", -2.5},        {"1e3", 1000.0},       {".5", 0.5},
        {"5.", 5.0},           {"512.9", 512.9},      {"", std::nullopt},
        {"  ", std::nullopt},  {"abc", std::nullopt}, {"1.5x", std::nullopt},
        {"+-1", std::nullopt}, {"++1", std::nullopt}, {"0x10", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_double_text(c.text), c.value) << c.text;
    // NaN is unequal even to itself, so it cannot be a row compared with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(parse_double_text("nan").value()));
    EXPECT_TRUE(std::isinf(parse_double_text("-inf").value()));
}

TEST(ParseUnsignedText, NonNegativeDecimalIntegers) {
    // 18446744073709551615 is the largest 64-bit value; one more must be refused instead of
    // wrapping round to 0.
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"907", 907},
        {" 907 ", 907},
        {"+7", 7},
        {"-0", 0},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"1.0", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"9 07", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_unsigned_text(c.text), c.value) << c.text;
}

TEST(TextHelpers, StripAndUpper) {
    EXPECT_EQ(utils::trim(" \t\r\n key \v\f"), "key");
    EXPECT_EQ(utils::trim("   "), "");
    // Only ASCII letters change case; the bytes of é pass through untouched, so UTF-8 text stays
    // intact.
    EXPECT_EQ(ascii_upper("Short_é1"), "SHORT_é1");
}

}  // namespace
}  // namespace copier::engine
