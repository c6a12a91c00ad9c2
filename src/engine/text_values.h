#pragma once
// Reading names and numbers out of the texts that frames and data files carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace copier::engine {

// The text with a-z turned into A-Z; every other byte unchanged.
std::string ascii_upper(std::string_view text);

// A decimal number, white space around it allowed, with an optional sign; "1e3", ".5" and the
// words inf / nan are numbers too. Nothing else may follow. nullopt for anything else.
std::optional<double> parse_double_text(std::string_view text);

// A non-negative decimal integer, white space around it allowed, with an optional "+" ("-0" is
// 0). nullopt for anything else, negative values and values beyond 64 bits included.
std::optional<std::uint64_t> parse_unsigned_text(std::string_view text);

}  // namespace copier::engine
