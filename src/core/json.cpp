#include "core/json.h"

#include <algorithm>
#include <array>
#include <bit>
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

// Eight bytes at a time: nonzero when any of them is a quotation mark, a backslash, a control
// character or a non-ASCII byte, that is anything but kPlain.
inline std::uint64_t load8(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
// Every byte below the first one flagged is plain; bytes after it may be flagged wrongly
// (borrows), so only the first flag counts: first_flagged(mask) is its offset.
inline std::uint64_t non_plain_bytes(std::uint64_t v) {
    constexpr std::uint64_t k01 = 0x0101010101010101ULL;
    constexpr std::uint64_t k80 = 0x8080808080808080ULL;
    const std::uint64_t quote = v ^ (k01 * '"');
    const std::uint64_t backslash = v ^ (k01 * '\\');
    return (((v - k01 * 0x20) & ~v) | ((quote - k01) & ~quote) | ((backslash - k01) & ~backslash) |
            v) &
           k80;
}

inline std::size_t first_flagged(std::uint64_t mask) {
    static_assert(std::endian::native == std::endian::little,
                  "eight-byte scans read little-endian");
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

// Powers of ten that doubles hold exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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
    std::string text;  // a text with escapes, decoded

    void reset() {
        members.clear();
        elements.clear();
    }
    // After an unusually large text, give the memory back rather than keep it per thread.
    void trim() {
        constexpr std::size_t kKeep = 1024;
        if (members.capacity() > kKeep) std::vector<std::pair<std::string, Json>>().swap(members);
        if (elements.capacity() > kKeep) std::vector<Json>().swap(elements);
        if (text.capacity() > kKeep * 64) std::string().swap(text);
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
            case '"':
                return Json(std::string(read_string()));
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
            std::string key(read_string());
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

    // p_ is at the opening quote. A text without escapes is returned as a view of the input;
    // one with escapes is decoded into the scratch text, valid until the next text is read.
    std::string_view read_string() {
        const char* const open = p_;
        const char* run = p_ + 1;
        const char* q = run;
        const auto* uend = reinterpret_cast<const uchar*>(end_);
        bool escaped = false;
        std::string& text = scratch_.text;
        for (;;) {
            for (;;) {
                if (end_ - q < 8) {
                    while (q < end_ && kTextClass[static_cast<uchar>(*q)] == kPlain) ++q;
                    break;
                }
                const std::uint64_t flagged = non_plain_bytes(load8(q));
                if (flagged != 0) {
                    q += first_flagged(flagged);
                    break;
                }
                q += 8;
            }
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
                    p_ = q + 1;
                    if (!escaped) return {run, static_cast<std::size_t>(q - run)};
                    text.append(run, q);
                    return text;
                case kControl:
                    fail("Invalid control character at", q);
                default:  // backslash
                    if (!escaped) text.clear();
                    escaped = true;
                    text.append(run, q);
                    q = read_escape(q, text);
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
        // The digits are gathered while scanning; the mantissa is only used while it cannot
        // have wrapped (at most 19 digits).
        std::uint64_t mantissa = 0;
        int digits = 0;
        if (*q == '0') {
            ++q;
        } else {
            for (; q < end_ && is_digit(*q); ++q, ++digits) mantissa = mantissa * 10 + (*q - '0');
        }
        const char* const int_end = q;
        bool integral = true;
        int fraction_digits = 0;
        // A dot or an exponent without digits ends the number; what follows is then refused
        // by the caller as extra text.
        if (end_ - q >= 2 && *q == '.' && is_digit(q[1])) {
            for (++q; q < end_ && is_digit(*q); ++q, ++digits, ++fraction_digits) {
                mantissa = mantissa * 10 + (*q - '0');
            }
            integral = false;
        }
        const char* exp_digits = nullptr;
        int exponent = 0;
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            const char* e = q + 1;
            const bool exp_negative = e < end_ && *e == '-';
            if (e < end_ && (*e == '+' || *e == '-')) ++e;
            if (e < end_ && is_digit(*e)) {
                exp_digits = e;
                for (; e < end_ && is_digit(*e); ++e) {
                    if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
                }
                if (exp_negative) exponent = -exponent;
                q = e;
                integral = false;
            }
        }
        p_ = q;

        constexpr auto kMaxSigned =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (integral) {
            if (digits > 19) {  // may still fit 64 bits: let from_chars decide
                const auto r = std::from_chars(int_begin, int_end, mantissa);
                if (r.ec != std::errc())
                    return Json(read_double(start, q, negative, int_begin, int_end, exp_digits));
            }
            if (!negative) {
                if (mantissa <= kMaxSigned) return Json(static_cast<std::int64_t>(mantissa));
                return Json(mantissa);
            }
            if (mantissa <= kMaxSigned + 1) return Json(static_cast<std::int64_t>(0 - mantissa));
            return Json(read_double(start, q, negative, int_begin, int_end, exp_digits));
        }
        // A mantissa and a power of ten that are both exact make one correctly rounded
        // operation: the common short decimals need no general conversion.
        const int exp10 = exponent - fraction_digits;
        if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
            double value = static_cast<double>(mantissa);
            value = exp10 < 0 ? value / kPow10[-exp10] : value * kPow10[exp10];
            return Json(negative ? -value : value);
        }
        return Json(read_double(start, q, negative, int_begin, int_end, exp_digits));
    }

    double read_double(const char* start, const char* end, bool negative, const char* int_begin,
                       const char* int_end, const char* exp_digits) {
        double value = 0.0;
        const auto r = std::from_chars(start, end, value);
        if (r.ec == std::errc::result_out_of_range) {
            return out_of_range(negative, int_begin, int_end, exp_digits, end);
        }
        if (r.ec != std::errc() || r.ptr != end) fail("Expecting value", start);
        return value;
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

// Writes the decimal digits of n and returns the end.
char* write_uint(char* out, std::uint64_t n) {
    return std::to_chars(out, out + 20, n).ptr;
}

// Prices, volumes and most other numbers on the wire are short decimal fractions. When
// value * 10^d rounds to an integer r that reads back as value (r / 10^d, one correctly
// rounded division of two exact doubles) with the fewest decimals d, then r with d decimals is
// the shortest round-trip text. Below 2^49 the rounding of value * 10^d cannot pick the wrong
// integer and no two integers read back as the same double, so the answer matches the general
// path. Returns nullptr for values it does not take (below 1e-4: exponent form; 2^49 and up).
char* write_short_decimal(char* out, double value) {
    constexpr double kLimit = 562949953421312.0;  // 2^49
    if (!(value >= 1e-4 && value < kLimit)) return nullptr;
    for (int d = 0; d <= 18; ++d) {
        const double scaled = value * kPow10[d];
        if (scaled >= kLimit) return nullptr;
        const auto r = static_cast<std::uint64_t>(scaled + 0.5);
        if (static_cast<double>(r) / kPow10[d] != value) continue;
        char digits[20];
        const int count = static_cast<int>(write_uint(digits, r) - digits);
        if (d == 0) {
            out = std::copy(digits, digits + count, out);
            *out++ = '.';
            *out++ = '0';
        } else if (count > d) {
            out = std::copy(digits, digits + count - d, out);
            *out++ = '.';
            out = std::copy(digits + count - d, digits + count, out);
        } else {
            *out++ = '0';
            *out++ = '.';
            out = std::fill_n(out, d - count, '0');
            out = std::copy(digits, digits + count, out);
        }
        return out;
    }
    return nullptr;
}

// Shortest round-trip digits of a finite double in the positional-or-exponent layout of the
// log and wire forms. Writes at most 32 characters and returns the end.
char* write_finite_double(char* out, double value) {
    if (value == 0.0) {
        const char* zero = std::signbit(value) ? "-0.0" : "0.0";
        return std::copy(zero, zero + std::strlen(zero), out);
    }
    char* const begin = out;
    if (value < 0) *out++ = '-';
    if (char* end = write_short_decimal(out, std::fabs(value))) return end;
    out = begin;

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

// The text being written, filled through a raw pointer: room is made once for the largest
// piece that may follow, instead of a size check on every character.
class OutBuffer {
  public:
    explicit OutBuffer(std::string& out) : out_(out), size_(out.size()) {}
    // Room for n more bytes; returns where they go.
    char* room(std::size_t n) {
        if (out_.size() - size_ < n) grow(n);
        return out_.data() + size_;
    }
    void commit(char* end) { size_ = static_cast<std::size_t>(end - out_.data()); }
    void put(char c) { *room(1) = c, ++size_; }
    void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        size_ += text.size();
    }
    void finish() { out_.resize(size_); }

  private:
    [[gnu::noinline]] void grow(std::size_t n) {
        out_.resize(std::max({out_.size() * 2, size_ + n + 512, out_.capacity()}));
    }

    std::string& out_;
    std::size_t size_;
};

template <bool Indented>
class Writer {
  public:
    explicit Writer(OutBuffer& out) : out_(out) {}

    void write(const Json& value, int level) {
        switch (value.type()) {
            case Json::value_t::null:
                out_.put("null");
                return;
            case Json::value_t::boolean:
                out_.put(value.get_ref<const Json::boolean_t&>() ? "true" : "false");
                return;
            case Json::value_t::number_integer: {
                const std::int64_t n = value.get_ref<const Json::number_integer_t&>();
                char* p = out_.room(21);
                if (n < 0) *p++ = '-';
                out_.commit(write_uint(p, n < 0 ? 0 - static_cast<std::uint64_t>(n) : n));
                return;
            }
            case Json::value_t::number_unsigned:
                out_.commit(
                    write_uint(out_.room(20), value.get_ref<const Json::number_unsigned_t&>()));
                return;
            case Json::value_t::number_float:
                write_double(value.get_ref<const Json::number_float_t&>());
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
            out_.put("[]");
            return;
        }
        out_.put('[');
        bool first = true;
        for (const auto& element : array) {
            if (!first) out_.put(',');
            first = false;
            new_line(level + 1);
            write(element, level + 1);
        }
        new_line(level);
        out_.put(']');
    }

    void write_object(const Json::object_t& object, int level) {
        if (object.empty()) {
            out_.put("{}");
            return;
        }
        out_.put('{');
        bool first = true;
        for (const auto& [key, value] : object) {
            if (!first) out_.put(',');
            first = false;
            new_line(level + 1);
            write_string(key);
            out_.put(Indented ? ": " : ":");
            write(value, level + 1);
        }
        new_line(level);
        out_.put('}');
    }

    void new_line(int level) {
        if constexpr (Indented) {
            const std::size_t indent = static_cast<std::size_t>(level) * 2;
            char* p = out_.room(FILE_LINE_BREAK.size() + indent);
            p = std::copy(FILE_LINE_BREAK.begin(), FILE_LINE_BREAK.end(), p);
            out_.commit(std::fill_n(p, indent, ' '));
        }
    }

    void write_double(double value) {
        if (std::isnan(value)) {
            out_.put("NaN");
        } else if (std::isinf(value)) {
            out_.put(value > 0 ? "Infinity" : "-Infinity");
        } else {
            out_.commit(write_finite_double(out_.room(32), value));
        }
    }

    // Texts go in slices, each with room for its worst case (every byte a six-byte escape).
    void write_string(const std::string& text) {
        constexpr std::size_t kSlice = 4096;
        const auto* p = reinterpret_cast<const uchar*>(text.data());
        const auto* const end = p + text.size();
        char* o = out_.room(std::min(text.size(), kSlice) * 6 + 8);
        *o++ = '"';
        for (;;) {
            // A UTF-8 sequence may run up to 3 bytes past the slice; the +8 above covers it.
            const auto* const slice_end = p + std::min<std::size_t>(end - p, kSlice);
            while (p < slice_end) {
                if (slice_end - p >= 8) {
                    // Eight bytes are copied either way; only the plain ones are kept.
                    const std::uint64_t flagged = non_plain_bytes(load8(p));
                    std::memcpy(o, p, 8);
                    if (flagged == 0) {
                        o += 8;
                        p += 8;
                        continue;
                    }
                    const std::size_t plain = first_flagged(flagged);
                    o += plain;
                    p += plain;
                } else {
                    while (p < slice_end && kTextClass[*p] == kPlain)
                        *o++ = static_cast<char>(*p++);
                    if (p == slice_end) break;
                }
                // *p is not plain.
                if (kTextClass[*p] == kNonAscii) {
                    const std::size_t n = utf8_sequence_length(p, end);
                    if (n == 0) throw ValueError("text is not valid UTF-8");
                    o = std::copy(p, p + n, o);
                    p += n;
                } else {
                    o = write_escape(o, *p++);
                }
            }
            if (p >= end) break;
            out_.commit(o);
            o = out_.room(std::min<std::size_t>(end - p, kSlice) * 6 + 8);
        }
        *o++ = '"';
        out_.commit(o);
    }

    static char* write_escape(char* o, uchar c) {
        *o++ = '\\';
        switch (c) {
            case '"':
                *o++ = '"';
                return o;
            case '\\':
                *o++ = '\\';
                return o;
            case '\n':
                *o++ = 'n';
                return o;
            case '\r':
                *o++ = 'r';
                return o;
            case '\t':
                *o++ = 't';
                return o;
            case '\b':
                *o++ = 'b';
                return o;
            case '\f':
                *o++ = 'f';
                return o;
            default:
                *o++ = 'u';
                *o++ = '0';
                *o++ = '0';
                *o++ = kHexDigits[c >> 4];
                *o++ = kHexDigits[c & 0xF];
                return o;
        }
    }

    OutBuffer& out_;
};

// Writes value in one of the two layouts, appending to out. On failure out is left as it was.
template <bool Indented>
void write_json(const Json& value, std::string& out) {
    const std::size_t before = out.size();
    try {
        OutBuffer buffer(out);
        Writer<Indented>(buffer).write(value, 0);
        buffer.finish();
    } catch (...) {
        out.resize(before);
        throw;
    }
}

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
#ifdef __MINGW32__
    // MinGW runs thread_local destructors after the thread's storage is gone (a crash at the
    // exit of every thread that parsed): each call has its own scratch there.
    Scratch scratch;
#else
    thread_local Scratch scratch;
#endif
    scratch.reset();
    struct TrimOnExit {
        Scratch& s;
        ~TrimOnExit() { s.trim(); }
    } trim{scratch};
    return Reader(text, max_depth, scratch).read_document();
}

std::string dump_compact(const Json& value) {
    std::string out;
    write_json<false>(value, out);
    return out;
}

void dump_compact(const Json& value, std::string& out) {
    write_json<false>(value, out);
}

std::string dump_file(const Json& value) {
    std::string out;
    write_json<true>(value, out);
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
