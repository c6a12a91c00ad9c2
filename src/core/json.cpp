#include "core/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace copier::json {

namespace {

using uchar = unsigned char;

// ---------------------------------------------------------------------------------------------
// UTF-8

// Length of the well-formed UTF-8 sequence that starts with the non-ASCII byte at p, or 0 when
// it is malformed: a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF or a sequence cut short by `end`.
inline std::size_t utf8_sequence_length(const uchar* p, const uchar* end) {
    const unsigned lead = p[0];
    const std::size_t avail = static_cast<std::size_t>(end - p);
    const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i < avail && p[i] >= lo && p[i] <= hi;
    };
    if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F would be overlong
        const unsigned hi = lead == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;  // F0 80..8F would be overlong
        const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;  // F4 90.. would pass U+10FFFF
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        const char b[4] = {
            static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

constexpr char kHexDigits[] = "0123456789abcdef";

// ---------------------------------------------------------------------------------------------
// Byte classes, so that the hot loops over texts test one table entry per byte.

enum : uchar { kPlain = 0, kQuote, kBackslash, kControl, kNonAscii };

constexpr std::array<uchar, 256> make_text_classes() {
    std::array<uchar, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = kControl;
    for (int c = 0x80; c < 0x100; ++c) t[c] = kNonAscii;
    t['"'] = kQuote;
    t['\\'] = kBackslash;
    return t;
}
constexpr std::array<uchar, 256> kTextClass = make_text_classes();

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Reader

// Members and elements of the containers being read wait here until their container is
// complete, so that each container is allocated once with its final size (ordered_json's
// vector would otherwise grow, copying its const keys, while members arrive).
struct Scratch {
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> elements;

    void reset() {
        members.clear();
        elements.clear();
    }
    // After an unusually large text, give the memory back rather than keep it per thread.
    void trim() {
        constexpr std::size_t kKeep = 1024;
        if (members.capacity() > kKeep) std::vector<std::pair<std::string, Json>>().swap(members);
        if (elements.capacity() > kKeep) std::vector<Json>().swap(elements);
    }
};

// Objects with more members than this find repeated keys through a hash index.
constexpr std::size_t kLinearKeySearch = 16;

class Reader {
  public:
    Reader(std::string_view text, int max_depth, Scratch& scratch)
        : begin_(text.data()),
          p_(text.data()),
          end_(text.data() + text.size()),
          max_depth_(max_depth),
          scratch_(scratch) {}

    Json read_document() {
        if (end_ - p_ >= 3 && static_cast<uchar>(p_[0]) == 0xEF &&
            static_cast<uchar>(p_[1]) == 0xBB && static_cast<uchar>(p_[2]) == 0xBF) {
            fail("Unexpected UTF-8 BOM", p_);
        }
        skip_ws();
        Json result = read_value();
        skip_ws();
        if (p_ != end_) fail("Extra data", p_);
        return result;
    }

  private:
    [[noreturn]] void fail(std::string_view what, const char* at) const {
        std::string msg;
        const auto* u = reinterpret_cast<const uchar*>(at);
        if (at < end_ && *u >= 0x80 &&
            utf8_sequence_length(u, reinterpret_cast<const uchar*>(end_)) == 0) {
            msg = "Invalid UTF-8 byte 0x";
            msg += kHexDigits[*u >> 4];
            msg += kHexDigits[*u & 0xF];
        } else {
            msg = what;
        }
        std::size_t line = 1;
        const char* line_start = begin_;
        for (const char* c = begin_; c < at; ++c) {
            if (*c == '\n') {
                ++line;
                line_start = c + 1;
            }
        }
        msg += ": line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1) +
               " (char " + std::to_string(at - begin_) + ")";
        throw ParseError(msg);
    }

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool take_word(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    Json read_value() {
        if (p_ == end_) fail("Expecting value", p_);
        switch (*p_) {
            case '{':
                return read_object();
            case '[':
                return read_array();
            case '"': {
                std::string text;
                read_string(text);
                return Json(std::move(text));
            }
            case 't':
                if (take_word("true")) return Json(true);
                break;
            case 'f':
                if (take_word("false")) return Json(false);
                break;
            case 'n':
                if (take_word("null")) return Json(nullptr);
                break;
            case 'N':
                if (take_word("NaN")) return Json(std::numeric_limits<double>::quiet_NaN());
                break;
            case 'I':
                if (take_word("Infinity")) return Json(std::numeric_limits<double>::infinity());
                break;
            case '-':
                if (take_word("-Infinity")) return Json(-std::numeric_limits<double>::infinity());
                return read_number();
            default:
                if (is_digit(*p_)) return read_number();
                break;
        }
        fail("Expecting value", p_);
    }

    void enter(const char* at) {
        if (++depth_ > max_depth_) {
            fail("Nesting deeper than " + std::to_string(max_depth_) + " levels", at);
        }
    }

    Json read_object() {
        enter(p_);
        ++p_;
        skip_ws();
        Json result(Json::value_t::object);
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            --depth_;
            return result;
        }
        auto& members = scratch_.members;
        const std::size_t base = members.size();
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
        for (;;) {
            if (p_ == end_ || *p_ != '"') {
                fail("Expecting property name enclosed in double quotes", p_);
            }
            std::string key;
            read_string(key);
            skip_ws();
            if (p_ == end_ || *p_ != ':') fail("Expecting ':' delimiter", p_);
            ++p_;
            skip_ws();
            Json value = read_value();
            place_member(base, index, std::move(key), std::move(value));
            skip_ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                skip_ws();
                continue;
            }
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                break;
            }
            fail("Expecting ',' delimiter", p_);
        }
        auto& object = result.get_ref<Json::object_t&>();
        object.reserve(members.size() - base);
        for (std::size_t i = base; i < members.size(); ++i) {
            object.emplace_back(std::move(members[i].first), std::move(members[i].second));
        }
        members.resize(base);
        --depth_;
        return result;
    }

    // A repeated key keeps the place of its first occurrence and takes the newest value.
    void place_member(std::size_t base,
                      std::unique_ptr<std::unordered_map<std::string, std::size_t>>& index,
                      std::string&& key, Json&& value) {
        auto& members = scratch_.members;
        const std::size_t count = members.size() - base;
        if (!index && count < kLinearKeySearch) {
            for (std::size_t i = base; i < members.size(); ++i) {
                if (members[i].first == key) {
                    members[i].second = std::move(value);
                    return;
                }
            }
            members.emplace_back(std::move(key), std::move(value));
            return;
        }
        if (!index) {
            index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = base; i < members.size(); ++i) index->emplace(members[i].first, i);
        }
        const auto [it, inserted] = index->emplace(key, members.size());
        if (inserted) {
            members.emplace_back(std::move(key), std::move(value));
        } else {
            members[it->second].second = std::move(value);
        }
    }

    Json read_array() {
        enter(p_);
        ++p_;
        skip_ws();
        Json result(Json::value_t::array);
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            --depth_;
            return result;
        }
        auto& elements = scratch_.elements;
        const std::size_t base = elements.size();
        for (;;) {
            // Read before pushing: reading may push nested elements.
            Json value = read_value();
            elements.push_back(std::move(value));
            skip_ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                skip_ws();
                continue;
            }
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                break;
            }
            fail("Expecting ',' delimiter", p_);
        }
        auto& array = result.get_ref<Json::array_t&>();
        array.reserve(elements.size() - base);
        for (std::size_t i = base; i < elements.size(); ++i)
            array.push_back(std::move(elements[i]));
        elements.resize(base);
        --depth_;
        return result;
    }

    // p_ is at the opening quote. Runs without escapes are copied whole.
    void read_string(std::string& out) {
        const char* const open = p_;
        const char* run = p_ + 1;
        const char* q = run;
        const auto* uend = reinterpret_cast<const uchar*>(end_);
        for (;;) {
            while (q < end_ && kTextClass[static_cast<uchar>(*q)] == kPlain) ++q;
            if (q == end_) fail("Unterminated string starting at", open);
            switch (kTextClass[static_cast<uchar>(*q)]) {
                case kNonAscii: {
                    const std::size_t n =
                        utf8_sequence_length(reinterpret_cast<const uchar*>(q), uend);
                    if (n == 0) fail("Invalid UTF-8", q);
                    q += n;
                    break;
                }
                case kQuote:
                    out.append(run, q);
                    p_ = q + 1;
                    return;
                case kControl:
                    fail("Invalid control character at", q);
                default:  // backslash
                    out.append(run, q);
                    q = read_escape(q, out);
                    run = q;
                    break;
            }
        }
    }

    // q is at a backslash; appends the escaped character and returns the position after it.
    const char* read_escape(const char* q, std::string& out) {
        if (end_ - q < 2) fail("Unterminated string starting at", q);
        switch (q[1]) {
            case '"':
                out.push_back('"');
                return q + 2;
            case '\\':
                out.push_back('\\');
                return q + 2;
            case '/':
                out.push_back('/');
                return q + 2;
            case 'b':
                out.push_back('\b');
                return q + 2;
            case 'f':
                out.push_back('\f');
                return q + 2;
            case 'n':
                out.push_back('\n');
                return q + 2;
            case 'r':
                out.push_back('\r');
                return q + 2;
            case 't':
                out.push_back('\t');
                return q + 2;
            case 'u':
                break;
            default:
                fail("Invalid \\escape", q);
        }
        const long cp = hex4(q);
        if (cp < 0xD800 || cp > 0xDFFF) {
            append_utf8(out, static_cast<std::uint32_t>(cp));
            return q + 6;
        }
        // A UTF-16 surrogate must come as a high-low pair; a lone half has no UTF-8 form.
        if (cp <= 0xDBFF && end_ - q >= 12 && q[6] == '\\' && q[7] == 'u') {
            const long low = hex4(q + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, static_cast<std::uint32_t>(0x10000 + ((cp - 0xD800) << 10) +
                                                            (low - 0xDC00)));
                return q + 12;
            }
        }
        fail("Unpaired surrogate in \\uXXXX escape", q);
    }

    // The four hex digits after "\u" at q.
    long hex4(const char* q) {
        if (end_ - q < 6) fail("Invalid \\uXXXX escape", q);
        long value = 0;
        for (int i = 2; i < 6; ++i) {
            const int digit = hex_value(q[i]);
            if (digit < 0) fail("Invalid \\uXXXX escape", q);
            value = value * 16 + digit;
        }
        return value;
    }

    Json read_number() {
        const char* const start = p_;
        const char* q = p_;
        const bool negative = *q == '-';
        if (negative) ++q;
        if (q == end_ || !is_digit(*q)) fail("Expecting value", start);
        const char* const int_begin = q;
        if (*q == '0') {
            ++q;
        } else {
            while (q < end_ && is_digit(*q)) ++q;
        }
        const char* const int_end = q;
        bool integral = true;
        // A dot or an exponent without digits ends the number; what follows is then refused
        // by the caller as extra text.
        if (end_ - q >= 2 && *q == '.' && is_digit(q[1])) {
            q += 2;
            while (q < end_ && is_digit(*q)) ++q;
            integral = false;
        }
        const char* exp_digits = nullptr;
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            const char* e = q + 1;
            if (e < end_ && (*e == '+' || *e == '-')) ++e;
            if (e < end_ && is_digit(*e)) {
                exp_digits = e;
                while (e < end_ && is_digit(*e)) ++e;
                q = e;
                integral = false;
            }
        }
        p_ = q;

        if (integral) {
            std::uint64_t magnitude = 0;
            const auto r = std::from_chars(int_begin, int_end, magnitude);
            if (r.ec == std::errc()) {
                constexpr auto kMaxSigned =
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
                if (!negative) {
                    if (magnitude <= kMaxSigned) return Json(static_cast<std::int64_t>(magnitude));
                    return Json(magnitude);
                }
                if (magnitude <= kMaxSigned + 1)
                    return Json(static_cast<std::int64_t>(0 - magnitude));
            }
        }
        double value = 0.0;
        const auto r = std::from_chars(start, q, value);
        if (r.ec == std::errc::result_out_of_range) {
            value = out_of_range(negative, int_begin, int_end, exp_digits, q);
        } else if (r.ec != std::errc() || r.ptr != q) {
            fail("Expecting value", start);
        }
        return Json(value);
    }

    // A number beyond the double range reads as infinity when it is too large and as zero
    // when it is too small; only the sign of its decimal magnitude decides which.
    static double out_of_range(bool negative, const char* int_begin, const char* int_end,
                               const char* exp_digits, const char* number_end) {
        long long magnitude = 0;
        if (!(int_end - int_begin == 1 && *int_begin == '0')) {
            magnitude = int_end - int_begin;
        } else if (int_end < number_end && *int_end == '.') {
            for (const char* c = int_end + 1; c < number_end && *c == '0'; ++c) --magnitude;
        }
        if (exp_digits) {
            const bool exp_negative = exp_digits[-1] == '-';
            long long exponent = 0;
            for (const char* c = exp_digits; c < number_end && exponent < 1'000'000'000; ++c) {
                exponent = exponent * 10 + (*c - '0');
            }
            magnitude += exp_negative ? -exponent : exponent;
        }
        const double value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -value : value;
    }

    const char* const begin_;
    const char* p_;
    const char* const end_;
    const int max_depth_;
    int depth_ = 0;
    Scratch& scratch_;
};

// ---------------------------------------------------------------------------------------------
// Doubles

// Shortest round-trip digits of a finite double in the positional-or-exponent layout of the
// log and wire forms. Writes at most 32 characters and returns the end.
char* write_finite_double(char* out, double value) {
    char sci[32];
    const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* c = sci;
    if (*c == '-') {
        *out++ = '-';
        ++c;
    }
    char digits[20];
    int count = 0;
    digits[count++] = *c++;
    if (*c == '.') {
        ++c;
        while (*c != 'e') digits[count++] = *c++;
    }
    ++c;  // 'e'
    const bool exp_negative = *c == '-';
    ++c;
    int exponent = 0;
    while (c < r.ptr) exponent = exponent * 10 + (*c++ - '0');
    if (exp_negative) exponent = -exponent;

    if (exponent >= 16 || exponent < -4) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            out = std::copy(digits + 1, digits + count, out);
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int abs_exp = exponent < 0 ? -exponent : exponent;
        if (abs_exp < 10) *out++ = '0';
        return std::to_chars(out, out + 4, abs_exp).ptr;
    }
    if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -exponent - 1, '0');
        return std::copy(digits, digits + count, out);
    }
    const int int_digits = exponent + 1;
    if (count <= int_digits) {
        out = std::copy(digits, digits + count, out);
        out = std::fill_n(out, int_digits - count, '0');
        *out++ = '.';
        *out++ = '0';
        return out;
    }
    out = std::copy(digits, digits + int_digits, out);
    *out++ = '.';
    return std::copy(digits + int_digits, digits + count, out);
}

template <class Int>
void append_integer(std::string& out, Int value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// ---------------------------------------------------------------------------------------------
// Writer of the wire and file forms; only the layout differs between them.

template <bool Indented>
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    void write(const Json& value, int level) {
        switch (value.type()) {
            case Json::value_t::null:
                out_ += "null";
                return;
            case Json::value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                return;
            case Json::value_t::number_integer:
                append_integer(out_, value.get<std::int64_t>());
                return;
            case Json::value_t::number_unsigned:
                append_integer(out_, value.get<std::uint64_t>());
                return;
            case Json::value_t::number_float:
                write_double(value.get<double>());
                return;
            case Json::value_t::string:
                write_string(value.get_ref<const std::string&>());
                return;
            case Json::value_t::array:
                write_array(value.get_ref<const Json::array_t&>(), level);
                return;
            case Json::value_t::object:
                write_object(value.get_ref<const Json::object_t&>(), level);
                return;
            case Json::value_t::binary:
            case Json::value_t::discarded:
                break;
        }
        throw ValueError("value has no JSON form");
    }

  private:
    void write_array(const Json::array_t& array, int level) {
        if (array.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : array) {
            if (!first) out_ += ',';
            first = false;
            new_line(level + 1);
            write(element, level + 1);
        }
        new_line(level);
        out_ += ']';
    }

    void write_object(const Json::object_t& object, int level) {
        if (object.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, value] : object) {
            if (!first) out_ += ',';
            first = false;
            new_line(level + 1);
            write_string(key);
            out_ += Indented ? ": " : ":";
            write(value, level + 1);
        }
        new_line(level);
        out_ += '}';
    }

    void new_line(int level) {
        if constexpr (Indented) {
            out_ += FILE_LINE_BREAK;
            out_.append(static_cast<std::size_t>(level) * 2, ' ');
        }
    }

    void write_double(double value) {
        if (std::isnan(value)) {
            out_ += "NaN";
        } else if (std::isinf(value)) {
            out_ += value > 0 ? "Infinity" : "-Infinity";
        } else {
            char buf[32];
            out_.append(buf, write_finite_double(buf, value));
        }
    }

    void write_string(const std::string& text) {
        out_ += '"';
        const auto* p = reinterpret_cast<const uchar*>(text.data());
        const auto* const end = p + text.size();
        const auto* run = p;
        while (p < end) {
            const uchar cls = kTextClass[*p];
            if (cls == kPlain) {
                ++p;
                continue;
            }
            if (cls == kNonAscii) {
                const std::size_t n = utf8_sequence_length(p, end);
                if (n == 0) throw ValueError("text is not valid UTF-8");
                p += n;
                continue;
            }
            out_.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
            write_escape(*p);
            run = ++p;
        }
        out_.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
        out_ += '"';
    }

    void write_escape(uchar c) {
        switch (c) {
            case '"':
                out_ += "\\\"";
                return;
            case '\\':
                out_ += "\\\\";
                return;
            case '\n':
                out_ += "\\n";
                return;
            case '\r':
                out_ += "\\r";
                return;
            case '\t':
                out_ += "\\t";
                return;
            case '\b':
                out_ += "\\b";
                return;
            case '\f':
                out_ += "\\f";
                return;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
                out_.append(u, 6);
            }
        }
    }

    std::string& out_;
};

// ---------------------------------------------------------------------------------------------
// Text form (the way log lines show values)

// A text in the quotes of a log line's nested value: single quotes unless the text holds a
// single quote and no double quote; backslash, the quote and control characters escaped.
void append_quoted_text(std::string& out, const std::string& text) {
    const char quote =
        text.find('\'') != std::string::npos && text.find('"') == std::string::npos ? '"' : '\'';
    out += quote;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uchar>(text[i]);
        if (c == static_cast<uchar>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<uchar>(text[i + 1]) >= 0x80 &&
                   static_cast<uchar>(text[i + 1]) <= 0x9F) {
            // C1 control characters (U+0080..U+009F) are escaped like the C0 ones.
            const auto next = static_cast<uchar>(text[++i]);
            out += "\\x";
            out += kHexDigits[next >> 4];
            out += kHexDigits[next & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
}

void append_text_form(std::string& out, const Json& value, bool nested) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "None";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "True" : "False";
            return;
        case Json::value_t::number_integer:
            append_integer(out, value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            append_integer(out, value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            out += format_double(value.get<double>());
            return;
        case Json::value_t::string:
            if (nested) {
                append_quoted_text(out, value.get_ref<const std::string&>());
            } else {
                out += value.get_ref<const std::string&>();
            }
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ", ";
                first = false;
                append_text_form(out, element, true);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member_value] : value.get_ref<const Json::object_t&>()) {
                if (!first) out += ", ";
                first = false;
                append_quoted_text(out, key);
                out += ": ";
                append_text_form(out, member_value, true);
            }
            out += '}';
            return;
        }
        case Json::value_t::binary:
            out += "<binary>";
            return;
        case Json::value_t::discarded:
            out += "<discarded>";
            return;
    }
}

}  // namespace

Json parse(std::string_view text, int max_depth) {
    thread_local Scratch scratch;
    scratch.reset();
    struct TrimOnExit {
        Scratch& s;
        ~TrimOnExit() { s.trim(); }
    } trim{scratch};
    return Reader(text, max_depth, scratch).read_document();
}

std::string dump_compact(const Json& value) {
    std::string out;
    out.reserve(256);
    Writer<false>(out).write(value, 0);
    return out;
}

void dump_compact(const Json& value, std::string& out) {
    Writer<false>(out).write(value, 0);
}

std::string dump_file(const Json& value) {
    std::string out;
    Writer<true>(out).write(value, 0);
    return out;
}

std::string format_double(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[32];
    return std::string(buf, write_finite_double(buf, value));
}

std::string text_form(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    std::string out;
    append_text_form(out, value, false);
    return out;
}

bool is_empty(const Json* value) {
    if (value == nullptr) return true;
    switch (value->type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return true;
        case Json::value_t::boolean:
            return !value->get<bool>();
        case Json::value_t::number_integer:
            return value->get<std::int64_t>() == 0;
        case Json::value_t::number_unsigned:
            return value->get<std::uint64_t>() == 0;
        case Json::value_t::number_float:
            return value->get<double>() == 0.0;
        case Json::value_t::string:
            return value->get_ref<const std::string&>().empty();
        case Json::value_t::binary:
            return value->get_binary().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return value->empty();
    }
    return true;
}

const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    for (const auto& [name, value] : obj.get_ref<const Json::object_t&>()) {
        if (name == key) return &value;
    }
    return nullptr;
}

const Json* first_non_empty(const Json& obj, std::initializer_list<std::string_view> keys) {
    const Json* value = nullptr;
    for (const auto key : keys) {
        value = member(obj, key);
        if (!is_empty(value)) return value;
    }
    return value;
}

}  // namespace copier::json
