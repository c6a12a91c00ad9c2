#pragma once
// The JSON forms of the hub protocol and the data files, over nlohmann::ordered_json values.
//
// nlohmann's own parser and dump are not used: the wire needs the bare words NaN/Infinity,
// a refused byte-order mark, bounded nesting, lower-case \u00xx escapes and shortest
// round-trip doubles that keep ".0".

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace copier::json {

using Json = nlohmann::ordered_json;

// Malformed JSON text: invalid UTF-8, a byte-order mark, trailing text, too deep, bad syntax.
class ParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr int DEFAULT_MAX_DEPTH = 512;

// Line break of the JSON files the application writes.
#ifdef _WIN32
inline constexpr std::string_view FILE_LINE_BREAK = "\r\n";
#else
inline constexpr std::string_view FILE_LINE_BREAK = "\n";
#endif

// Parses one JSON text in strict UTF-8. White space around the value is allowed.
// NaN, Infinity and -Infinity are numbers; a repeated key keeps its first place and takes its
// last value; integers that fit 64 bits stay exact (unsigned above INT64_MAX), other numbers
// are doubles (out of range: +-inf or +-0.0). Escapes of lone surrogates are refused.
// Containers nested deeper than max_depth are refused. Throws ParseError.
Json parse(std::string_view text, int max_depth = DEFAULT_MAX_DEPTH);

// Compact wire form: no white space, members in insertion order, non-ASCII as UTF-8.
// Texts must hold valid UTF-8: anything else throws copier::ValueError, since no reader
// (ours included) would take the result back.
std::string dump_compact(const Json& value);
void dump_compact(const Json& value, std::string& out);  // appends

// File form: two-space indentation, one member (or array element) a line, `"key": value`,
// "{}" / "[]" for empty containers, FILE_LINE_BREAK line breaks, no line break after the last
// brace. Same UTF-8 rule as dump_compact.
std::string dump_file(const Json& value);

// Shortest decimal text that reads back to the same double: positional when the decimal
// exponent is in [-4, 15] with ".0" on whole values, otherwise "1e-05", "1e+16".
// Non-finite values give "inf", "-inf", "nan" (the log form).
std::string format_double(double value);

// Text form used in log lines, live-event lines and ticket keys: texts without quotes,
// True/False/None, integers in decimal, doubles as format_double. Arrays and objects are
// written as [1, 'a'] and {'key': 'value'}, nested texts quoted.
std::string text_form(const Json& value);

// A value counts as empty when it is absent (nullptr), null, false, the number 0, an empty
// text, an empty array or an empty object.
bool is_empty(const Json* value);
inline bool is_empty(const Json& value) {
    return is_empty(&value);
}

// The member `key` of `obj`, or nullptr when obj is not an object or has no such member.
const Json* member(const Json& obj, std::string_view key);

// Of several fallback keys, the value of the first one whose value is not empty; when all are
// empty, the last key's value (nullptr when absent).
const Json* first_non_empty(const Json& obj, std::initializer_list<std::string_view> keys);

// True only for the JSON literal true (1, "true" do not count).
inline bool is_exactly_true(const Json* value) {
    return value && value->is_boolean() && value->get<bool>();
}
inline bool is_exactly_false(const Json* value) {
    return value && value->is_boolean() && !value->get<bool>();
}

}  // namespace copier::json
