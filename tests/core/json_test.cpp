/*
 * Checks the JSON reader, its compact and indented writers and the small lookup helpers against
 * tables, a conformance suite on disk and generated values. Reader tests go from text through
 * parse to a value or a ParseError; writer tests go the other way, with a ValueError for text that
 * is not UTF-8. Round trips join the two, so that what is written must read back with the same
 * kind and value. The tests share no changing state and need no order among themselves.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/file_text.h"
#include "support/test_paths.h"

namespace copier::json {
namespace {

namespace fs = std::filesystem;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Binary mode matters on Windows, where a text-mode read would turn "\r\n" into "\n" and so alter
// the suite's inputs.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reduces the reader to yes or no. Only ParseError counts as a refusal; any other exception passes
// through and fails the test, so an unexpected failure is not taken for a refused text.
bool parses(std::string_view text, int max_depth = DEFAULT_MAX_DEPTH) {
    try {
        parse(text, max_depth);
        return true;
    } catch (const ParseError&) {
        return false;
    }
}

// The public conformance suite: y_ accepted, n_ refused (the bare words NaN, Infinity and
// -Infinity excepted), and for the implementation-defined i_ cases our choices: numbers of any
// size and 500 levels of nesting are read; invalid UTF-8, other encodings, a byte-order mark
// and escapes of lone surrogates are refused.
TEST(JsonConformance, EveryFileOfTheSuiteGetsItsExpectedOutcome) {
    const fs::path dir = fs::path(COPIER_TESTDATA_DIR) / "json-parsing";
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json") continue;
        bool expected = false;
        if (name.starts_with("y_")) {
            expected = true;
        } else if (name.starts_with("n_")) {
            expected = name == "n_number_NaN.json" || name == "n_number_infinity.json" ||
                       name == "n_number_minus_infinity.json";
        } else {
            // Numbers of any size are accepted because an exponent too large for a double reads as
            // infinity and one too small as zero, as the number tests below show.
            expected =
                name.starts_with("i_number_") || name == "i_structure_500_nested_arrays.json";
        }
        EXPECT_EQ(parses(read_bytes(entry.path())), expected) << name;
        ++checked;
    }
    // Without this, an empty or half-copied folder would let the loop pass having checked little
    // or nothing.
    EXPECT_GT(checked, 300);
}

TEST(JsonRead, NumbersKeepTheirKindAndExactValue) {
    struct Case {
        const char* text;
        Json::value_t kind;
        Json value;
    };
    // Size and spelling choose the kind. Whole numbers are signed up to 9223372036854775807,
    // unsigned from there up to 18446744073709551615, and doubles beyond that; below
    // -9223372036854775808 they turn into doubles at once. A fraction or an exponent makes a
    // double even when the value is whole, so "1E2" gives 100.0, while "-0" is an integer and
    // loses its sign.
    const Case cases[] = {
        {"0", Json::value_t::number_integer, 0},
        {"-0", Json::value_t::number_integer, 0},
        {"9223372036854775807", Json::value_t::number_integer, INT64_MAX},
        {"-9223372036854775808", Json::value_t::number_integer, INT64_MIN},
        {"9223372036854775808", Json::value_t::number_unsigned, 9223372036854775808ULL},
        {"18446744073709551615", Json::value_t::number_unsigned, UINT64_MAX},
        {"18446744073709551616", Json::value_t::number_float, 18446744073709551616.0},
        {"-9223372036854775809", Json::value_t::number_float, -9223372036854775809.0},
        {"1.5", Json::value_t::number_float, 1.5},
        {"1E2", Json::value_t::number_float, 100.0},
        {"-2.5e-3", Json::value_t::number_float, -0.0025},
        {"1e400", Json::value_t::number_float, kInf},
        {"-1e400", Json::value_t::number_float, -kInf},
        {"Infinity", Json::value_t::number_float, kInf},
        {"-Infinity", Json::value_t::number_float, -kInf},
        {" \t\r\n 7 \n", Json::value_t::number_integer, 7},
    };
    for (const auto& c : cases) {
        const Json v = parse(c.text);
        // The kind is checked apart from the value because numbers of different kinds can compare
        // equal: an integer wrongly read as a double would pass the next check.
        EXPECT_EQ(v.type(), c.kind) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // NaN equals nothing, itself included, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(parse("NaN").get<double>()));
    const double tiny = parse("-1e-400").get<double>();
    EXPECT_EQ(tiny, 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sign survived the underflow.
    EXPECT_TRUE(std::signbit(tiny));
}

TEST(JsonRead, RefusesMalformedText) {
    // Elements are std::string so that the last entry can carry its NUL: "[1]" and a zero byte
    // make four bytes, where a C string would end at the bracket. The bare words are accepted in
    // one spelling each, hence "Inf", "nan" and "-NaN" here. The byte cases cover overlong forms,
    // encoded surrogates, code points above U+10FFFF, stray or impossible bytes, and sequences cut
    // short.
    const std::string cases[] = {
        "",
        " ",
        "Inf",
        "+Inf",
        "-NaN",
        "nan",
        "infinity",
        "-inf",
        "+1",
        "01",
        "1.",
        ".5",
        "1e",
        "0x10",
        "tru",
        "True",
        "None",
        "[1,]",
        "[1 2]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{'a':1}",
        "[1]]",
        "{} x",
        "{}{}",
        "1 2",
        "\"abc",
        "\"\x01\"",
        "\"tab\there\"",
        "\"\\x41\"",
        "\"\\u12\"",
        "\"\\u12G4\"",
        "[\"\\uD800\"]",
        "[\"\\uDC00\"]",
        "[\"\\uD800\\u0041\"]",
        "[\"\\uDE00\\uD83D\"]",
        "[1] // comment",
        // Byte-order mark, and bytes that are not strict UTF-8.
        "\xEF\xBB\xBF{}",
        "\"\xC0\x80\"",
        "\"\xC1\xBF\"",
        "\"\xE0\x80\x80\"",
        "\"\xE0\x9F\xBF\"",
        "\"\xF0\x80\x80\x80\"",
        "\"\xF0\x8F\xBF\xBF\"",
        "\"\xED\xA0\x80\"",
        "\"\xED\xBF\xBF\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"",
        "\"\xFF\"",
        "\"\x80\"",
        "\"\xC3\"",
        "\"\xE2\x82\"",
        "\"\xE2\x28\xA1\"",
        "[\xC3\xA9]",
        "[1]\xFF",
        std::string("[1]\0", 4),
    };
    for (const auto& text : cases) EXPECT_FALSE(parses(text)) << text;
}

TEST(JsonRead, FailureNamesWhereTheTextWentWrong) {
    try {
        parse("[1,\n 2,]");
        FAIL() << "accepted";
    } catch (const ParseError& e) {
        EXPECT_STREQ(e.what(), "Expecting value: line 2 column 4 (char 7)");
    }
    try {
        parse("[\"a\xFF\"]");
        FAIL() << "accepted";
    } catch (const ParseError& e) {
        // The place is that of the bad byte itself, after the bracket, the quote and the letter,
        // not that of the string's opening quote.
        EXPECT_STREQ(e.what(), "Invalid UTF-8 byte 0xff: line 1 column 4 (char 3)");
    }
}

TEST(JsonRead, TextsKeepUtf8AndDecodeEscapes) {
    EXPECT_EQ(parse(R"("\u00e9\uD83D\uDE00\n\/\"\\\b\f\r\t")"),
              Json("\xC3\xA9\xF0\x9F\x98\x80\n/\"\\\b\f\r\t"));
    // The last character is U+10FFFF, the highest code point there is; F4 90 80 80 in the table of
    // refusals is the first one past it.
    EXPECT_EQ(parse("\"versi\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""),
              Json("versi\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"));
    // The length is passed because a plain literal would end at the NUL.
    EXPECT_EQ(parse(R"("a\u0000b")"), Json(std::string("a\0b", 3)));
    EXPECT_EQ(parse(R"(["\u0041\u00C9\uFFFF"])"), Json::array({"A\xC3\x89\xEF\xBF\xBF"}));
}

// Texts are scanned eight bytes at a time; a special byte must be seen at any offset.
TEST(JsonText, SpecialBytesAreFoundAtEveryOffset) {
    // 24 offsets put the special byte at each of the eight places in a word, three times over, so
    // both the first word and later ones are tried.
    for (std::size_t at = 0; at < 24; ++at) {
        const std::string before(at, 'a');
        // 19 bytes are two full words and three bytes over, so the scan must pick up again after
        // the special byte and also finish a partial word.
        const std::string after(19, 'b');
        EXPECT_EQ(parse("\"" + before + "\\n" + after + "\""), Json(before + "\n" + after)) << at;
        EXPECT_EQ(parse("\"" + before + "\xC3\xA9" + after + "\""),
                  Json(before + "\xC3\xA9" + after));
        EXPECT_EQ(parse("\"" + before + "\""), Json(before));
        // 0x1F is the highest control byte; from 0x20 on, ASCII may stand unescaped in a text.
        EXPECT_FALSE(parses("\"" + before + "\x1F" + after + "\"")) << at;
        EXPECT_FALSE(parses("\"" + before + "\xFF" + after + "\"")) << at;

        EXPECT_EQ(dump_compact(Json(before + "\"" + after)), "\"" + before + "\\\"" + after + "\"");
        EXPECT_EQ(dump_compact(Json(before + "\x01" + after)),
                  "\"" + before + "\\u0001" + after + "\"");
        EXPECT_EQ(dump_compact(Json(before + "\xE2\x82\xAC" + after)),
                  "\"" + before + "\xE2\x82\xAC" + after + "\"");
        // E2 82 opens a three-byte sequence that the following 'b' does not complete.
        EXPECT_THROW(dump_compact(Json(before + "\xE2\x82" + after)), ValueError) << at;
    }
    // Longer than one slice of the writer, with a sequence across the slice boundary.
    const std::string long_text = std::string(4095, 'x') + "\xE2\x82\xAC" + std::string(5000, '"');
    // The euro sign takes bytes 4095 to 4097, so a cut after 4096 bytes falls inside it.
    const std::string written = dump_compact(Json(long_text));
    // Two enclosing quotes, 4095 letters, the three bytes of the euro sign, and 5000 quotes that
    // double in size when escaped.
    EXPECT_EQ(written.size(), 2 + 4095 + 3 + 10000);
    EXPECT_EQ(parse(written), Json(long_text));
}

TEST(JsonRead, RepeatedKeyKeepsFirstPlaceAndTakesLastValue) {
    // "a" keeps its place ahead of "b" although its final value comes later, and that value may be
    // of another kind: the number 1 gives way to an object.
    EXPECT_EQ(dump_compact(parse(R"({"a":1,"b":2,"a":{"x":3},"c":4,"b":5})")),
              R"({"a":{"x":3},"b":5,"c":4})");

    // Wide objects look keys up through a hash index; the rule must not change there.
    std::string text = "{";
    std::string expected = "{";
    // Writes k0 to k39 once. The loop after it repeats each third key with 100 added, so k3 is
    // first 3 and then 103; the expected text has 103 straight away, still in fourth place.
    for (int i = 0; i < 40; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        expected += std::string(i ? "," : "") + "\"k" + std::to_string(i) +
                    "\":" + std::to_string(i % 3 == 0 ? 100 + i : i);
    }
    for (int i = 0; i < 40; i += 3)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(100 + i) + ",";
    // A new key after the repeats shows that adding still works once values have been replaced; it
    // also takes up the trailing comma.
    text += "\"last\":true}";
    expected += ",\"last\":true}";
    EXPECT_EQ(dump_compact(parse(text)), expected);
}

TEST(JsonRead, NestingDepthIsBounded) {
    const auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parses(arrays(DEFAULT_MAX_DEPTH)));
    EXPECT_FALSE(parses(arrays(DEFAULT_MAX_DEPTH + 1)));
    // Refusal must come from the depth limit: a reader that recursed without one could exhaust the
    // stack here. The objects below put the same demand on the other kind of container.
    EXPECT_FALSE(parses(std::string(1'000'000, '[')));
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(parses(objects));

    // Arrays and objects count alike: the object is level 1 and the array inside it level 2, so
    // one more array exceeds the limit.
    EXPECT_TRUE(parses(R"({"a":[1]})", 2));
    EXPECT_FALSE(parses(R"({"a":[[1]]})", 2));
    // Only containers use up depth, so a limit of 0 still admits a plain value.
    EXPECT_TRUE(parses("7", 0));
    EXPECT_FALSE(parses("[]", 0));
}

TEST(JsonWrite, CompactFormTable) {
    struct Case {
        Json value;
        std::string text;
    };
    // Assigning by key turns the null value into an object. Members keep the order in which they
    // were added, and the expected text depends on it.
    Json frame;
    frame["version"] = 2;
    frame["event"] = "PING";
    // A braced list made up of pairs that start with a text becomes an object; the list under
    // "tags" is not of that shape and becomes an array.
    frame["payload"] = {
        {"ticket", 512}, {"tags", {1, "a", nullptr, false}}, {"empty", Json::object()}};
    frame["name"] = "versi\xC3\xB3n";
    const Case cases[] = {
        {nullptr, "null"},
        {true, "true"},
        {false, "false"},
        {0, "0"},
        {-17, "-17"},
        {INT64_MIN, "-9223372036854775808"},
        {UINT64_MAX, "18446744073709551615"},
        {512.0, "512.0"},
        {kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
        {"", "\"\""},
        {"\"\\\n\r\t\b\f\x01\x1f\x7f/\xC3\xA9\xE2\x80\xA8",
         "\"\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u001f\x7f/\xC3\xA9\xE2\x80\xA8\""},
        {Json(std::string("a\0b", 3)), "\"a\\u0000b\""},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {frame,
         R"({"version":2,"event":"PING","payload":{"ticket":512,"tags":[1,"a",null,false],"empty":{}},"name":"versión"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump_compact(c.value), c.text) << c.text;

    std::string out = "prefix";
    // This overload appends, so what the caller already has in the string stays in front.
    dump_compact(Json::array({1, 2}), out);
    EXPECT_EQ(out, "prefix[1,2]");
}

// Shortest round-trip digits, positional for decimal exponents -4..15, as Python prints them.
TEST(JsonWrite, DoublesTable) {
    // The rows sit on both edges of the positional range: 0.0001 is written out while 0.00001
    // becomes 1e-05, and 9999999999999998.0 is written out while 1e16 becomes 1e+16. Exponents
    // have a sign and at least two digits. 9007199254740993 is 2^53 + 1, which no double can hold,
    // so the literal itself is already rounded to the even neighbour ending in 992.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {0.15, "0.15"},
        {512.0, "512.0"},
        {100.0, "100.0"},
        {1234.5678, "1234.5678"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-2.5e-5, "-2.5e-05"},
        {1e15, "1000000000000000.0"},
        {999999999999999.9, "999999999999999.9"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1e22, "1e+22"},
        {1.5e300, "1.5e+300"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1.2345678901234566e-07, "1.2345678901234566e-07"},
        {9007199254740993.0, "9007199254740992.0"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_double(value), text);
        EXPECT_EQ(dump_compact(Json(value)), text);
    }
    // Outside JSON text the non-finite values have other names: nan and inf here, NaN and Infinity
    // from dump_compact.
    EXPECT_EQ(format_double(kNaN), "nan");
    EXPECT_EQ(format_double(kInf), "inf");
    EXPECT_EQ(format_double(-kInf), "-inf");
}

// The shortest fixed-notation text of std::to_chars: for magnitudes from 1e-4 up to 1e16 it is
// the positional form, written independently of the code under test.
std::string shortest_fixed(double value) {
    char buf[400];
    // to_chars writes no terminating zero, so the end of the text must be taken from the returned
    // pointer.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, r.ptr);
    // to_chars gives "512" for a whole value where the writer gives "512.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

TEST(JsonWrite, DoublesReadBackBitForBitInTheirShortestForm) {
    // The fixed seed makes a failure repeat on the next run. The standard fixes the engine's
    // sequence but not that of the distributions, so another standard library may draw other
    // values.
    std::mt19937_64 rng(20240131);
    std::uniform_real_distribution<double> prices(0.0, 200000.0);
    std::uniform_int_distribution<int> decimals(0, 8);
    std::uniform_real_distribution<double> magnitudes(-4.0, 16.0);
    for (int i = 0; i < 60'000; ++i) {
        double value;
        switch (i % 3) {
            case 0:
                value = std::bit_cast<double>(rng());  // any bit pattern, all magnitudes
                // Every NaN is written as "NaN", so its particular bits cannot come back and the
                // comparison below would fail. Infinities stay in the test.
                if (std::isnan(value)) continue;
                break;
            case 1: {
                const double scale = std::pow(10.0, decimals(rng));  // prices and lots as typed
                // With two decimals the scale is 100: 1234.5678 becomes 123457 after rounding and
                // then 1234.57.
                value = std::round(prices(rng) * scale) / scale;
                break;
            }
            default:  // full-precision values across the positional range
                // Drawing the exponent evenly gives each power of ten an equal share; drawing the
                // value evenly would leave hardly any small ones.
                value = std::pow(10.0, magnitudes(rng)) * (rng() % 2 ? 1 : -1);
                break;
        }
        const std::string text = dump_compact(Json(value));
        const Json back = parse(text);
        // Must come before the bits are compared: get<double>() would convert an integer without
        // complaint and hide a lost ".0".
        ASSERT_TRUE(back.is_number_float()) << text;
        // Comparing bits also tells -0.0 from 0.0, which == does not.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.get<double>()),
                  std::bit_cast<std::uint64_t>(value))
            << text;
        const double magnitude = std::fabs(value);
        // Zero, smaller and larger magnitudes are left out because the writer uses another form
        // there than shortest_fixed; 1e16 itself already has an exponent.
        if (magnitude >= 1e-4 && magnitude < 1e16) {
            ASSERT_EQ(text, shortest_fixed(value));
        }
    }
}

TEST(JsonWrite, LargeIntegersRoundTripExactly) {
    // INT64_MAX + 1ULL is computed unsigned, so it does not overflow; it is the smallest value
    // that needs the unsigned kind.
    for (const Json& value :
         {Json(UINT64_MAX), Json(INT64_MAX + 1ULL), Json(INT64_MIN), Json(INT64_MAX)}) {
        const Json back = parse(dump_compact(value));
        EXPECT_EQ(back.type(), value.type());
        EXPECT_EQ(back, value);
    }
}

TEST(JsonWrite, RefusesTextsThatAreNotUtf8) {
    // E9 opens a three-byte sequence, but the text ends right after it.
    EXPECT_THROW(dump_compact(Json("caf\xE9")), ValueError);
    // Keys are checked as well as values; this one is an encoded surrogate.
    EXPECT_THROW(dump_compact(Json::object({{"\xED\xA0\x80", 1}})), ValueError);
    EXPECT_THROW(dump_file(Json::array({"\xC3"})), ValueError);
}

using testutil::with_file_line_breaks;

// Empty containers stay on one line at any depth, and the text ends at the closing bracket with no
// line break after it.
TEST(JsonWrite, FileFormIsIndentedByTwo) {
    const Json value =
        parse(R"({"a":{"b":1,"c":[1,2.5,{"d":null}],"e":{},"f":[]},"g":"versión","h":true})");
    // Written here with "\n"; the files carry the platform's line break.
    EXPECT_EQ(dump_file(value), with_file_line_breaks("{\n"
                                                      "  \"a\": {\n"
                                                      "    \"b\": 1,\n"
                                                      "    \"c\": [\n"
                                                      "      1,\n"
                                                      "      2.5,\n"
                                                      "      {\n"
                                                      "        \"d\": null\n"
                                                      "      }\n"
                                                      "    ],\n"
                                                      "    \"e\": {},\n"
                                                      "    \"f\": []\n"
                                                      "  },\n"
                                                      "  \"g\": \"versión\",\n"
                                                      "  \"h\": true\n"
                                                      "}"));
    EXPECT_EQ(dump_file(Json::object()), "{}");
    EXPECT_EQ(dump_file(Json::object({{"512", 907}})),
              with_file_line_breaks("{\n  \"512\": 907\n}"));
}

TEST(JsonTextForm, Table) {
    // A text standing alone is given bare, but inside a container it is quoted. Single quotes are
    // used unless the text holds a single quote and no double one, as in "it's"; with both kinds
    // present the single quote is escaped instead. The control character U+0085 is shown as \x85,
    // while é stays readable.
    const std::pair<Json, const char*> cases[] = {
        {"EURUSD", "EURUSD"},
        {"it's", "it's"},
        {true, "True"},
        {false, "False"},
        {nullptr, "None"},
        {512, "512"},
        {UINT64_MAX, "18446744073709551615"},
        {512.0, "512.0"},
        {1e16, "1e+16"},
        {kNaN, "nan"},
        {-kInf, "-inf"},
        {Json::object({{"ticket", 123}, {"comment", "x"}}), "{'ticket': 123, 'comment': 'x'}"},
        {Json::array({1, 2.5, "a", true, nullptr}), "[1, 2.5, 'a', True, None]"},
        {Json::array({"it's", "a\\b", "q\"'", "\xC2\x85", "tab\t", "\xC3\xA9"}),
         R"(["it's", 'a\\b', 'q"\'', '\x85', 'tab\t', 'é'])"},
        {Json::object({{"o", Json::object()}, {"a", Json::array({Json::array()})}}),
         "{'o': {}, 'a': [[]]}"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(text_form(value), text) << text;
}

TEST(JsonLookup, EmptinessAndFirstNonEmpty) {
    // Zero of either sign, false, null and anything of length zero are empty. NaN is not zero, "0"
    // and " " are texts with a character in them, and an array holding a 0 still has an element,
    // so none of these is.
    const std::pair<Json, bool> cases[] = {
        {nullptr, true},
        {false, true},
        {0, true},
        {0.0, true},
        {-0.0, true},
        {"", true},
        {Json::array(), true},
        {Json::object(), true},
        {true, false},
        {1, false},
        {0.5, false},
        {kNaN, false},
        {"0", false},
        {" ", false},
        {Json::array({0}), false},
    };
    for (const auto& [value, empty] : cases) EXPECT_EQ(is_empty(value), empty) << value.dump();
    EXPECT_TRUE(is_empty(nullptr));

    const Json payload = parse(R"({"ticket":0,"position_ticket":"","master_ticket":512,"id":7})");
    // The 0 and the "" are passed over, and the search stops at 512 without reaching "id".
    EXPECT_EQ(*first_non_empty(payload, {"ticket", "position_ticket", "master_ticket", "id"}), 512);
    EXPECT_EQ(*first_non_empty(payload, {"ticket", "position_ticket"}), "");  // all empty: the last
    // The last name decides when nothing was found: "missing" is absent, so the result is null and
    // not the 0 passed over before it.
    EXPECT_EQ(first_non_empty(payload, {"ticket", "missing"}), nullptr);
    EXPECT_EQ(first_non_empty(Json::array({1}), {"ticket"}), nullptr);
    // Compares addresses: member points into the payload and makes no copy, so the pointer is
    // valid only as long as the payload is.
    EXPECT_EQ(member(payload, "id"), &payload.at("id"));
    EXPECT_EQ(member(payload, "ID"), nullptr);
    // Only an object has members; a text equal to the key does not count.
    EXPECT_EQ(member(Json("ticket"), "ticket"), nullptr);

    EXPECT_FALSE(is_exactly_true(&payload.at("id")));
    const Json flags = parse(R"({"t":true,"f":false,"one":1,"text":"true"})");
    EXPECT_TRUE(is_exactly_true(member(flags, "t")));
    // A 1 and the text "true" are not empty, yet the exact checks accept nothing but the boolean
    // itself.
    EXPECT_FALSE(is_exactly_true(member(flags, "one")));
    EXPECT_FALSE(is_exactly_true(member(flags, "text")));
    EXPECT_TRUE(is_exactly_false(member(flags, "f")));
    // An absent member gives a null pointer, which is neither exactly true nor exactly false, so
    // the result of member can be passed on unchecked.
    EXPECT_FALSE(is_exactly_false(member(flags, "missing")));
    EXPECT_FALSE(is_exactly_false(nullptr));
}

}  // namespace
}  // namespace copier::json
