/*
 * Upper-cases ASCII text and reads numbers independently of the locale, accepting a number only
 * when the whole trimmed text belongs to it.
 */
#include "engine/text_values.h"

#include <charconv>

#include "core/utils.h"

namespace copier::engine {

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::optional<double> parse_double_text(std::string_view text) {
    text = utils::trim(text);
    // from_chars takes a leading "-" but not "+".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would lose its plus and be read as -5.
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A partial match is refused: for "12abc" the parse stops at "a", short of the end.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_unsigned_text(std::string_view text) {
    text = utils::trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 18446744073709551616 is all digits but one past the 64-bit maximum, so from_chars reports it
    // as out of range.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // The sign was removed before parsing, so "-7" arrives here as 7 and is refused, while "-0"
    // passes.
    if (negative && value != 0) return std::nullopt;
    return value;
}

}  // namespace copier::engine
