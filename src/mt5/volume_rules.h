#pragma once
// Pure rules that fit a trade request to a symbol: the completed symbol name, the volume fitted
// to the symbol's lot limits, and the filling modes to try. They work on symbol records alone,
// so they run without a terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5/terminal_library.h"

namespace copier::mt5 {

// A JSON number as a double; anything else (text, boolean, null, ...) gives nothing.
std::optional<double> number_value(const Json& value);

// A JSON number as an integer, a fraction cut toward zero; non-numbers and non-finite or
// out-of-range doubles give nothing.
std::optional<std::int64_t> integer_value(const Json& value);

// Decimal places that a volume step calls for: the step's order of magnitude, 0 to 8.
int volume_decimal_places(double step);

// `value` rounded to `places` decimals by its exact binary value, an exact tie to the even digit.
double round_half_even(double value, int places);

// The volume fitted to the record's volume_min, volume_max and volume_step. A missing record,
// or a limit that is not a number, leaves the volume unchanged; a missing or null limit counts
// as 0, that is no limit. Non-finite volumes are returned unchanged (callers refuse them).
double normalize_volume_for(const Json* symbol_record, double volume);

// Why normalize_volume_for changed `requested` into `sent`: "volume_min", "volume_max" or
// "volume_step"; "" when it left it as it was.
std::string volume_change_reason(const Json* symbol_record, double requested, double sent);

// The part of a position holding `held` lots that closes `wanted` lots of it: `wanted` stepped
// down to the record's volume_step (no step: as it is); the whole position when `wanted` reaches
// it or what would remain is under volume_min; 0 when the part steps down to nothing.
double closing_part_for(const Json* symbol_record, double held, double wanted);

// The symbol's own filling value (when it is 0, 1 or 2), then RETURN, IOC and FOK as the library
// defines them, without repeats.
std::vector<int> filling_modes_for(const Json* symbol_record, const LibraryConstants& constants);

}  // namespace copier::mt5
