#include "mt5/volume_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace copier::mt5 {

std::optional<double> number_value(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::optional<std::int64_t> integer_value(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

int volume_decimal_places(double step) {
    if (!(step < 1.0)) return 0;
    // nearbyint rounds half to even under the default rounding mode.
    const double places = std::nearbyint(-std::log10(step));
    if (!(places > 0.0)) return 0;
    return places > 8.0 ? 8 : static_cast<int>(places);
}

double round_half_even(double value, int places) {
    if (!std::isfinite(value)) return value;
    // Fixed notation with a given precision is exact over the binary value and breaks exact
    // ties to even; reading the text back gives the nearest double to the rounded decimal.
    char buf[400];
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed,
                                       std::clamp(places, 0, 17));
    if (written.ec != std::errc()) return value;
    double rounded = value;
    std::from_chars(buf, written.ptr, rounded);
    return rounded;
}

namespace {

// A volume limit: missing or null counts as 0 (no limit); a non-number cannot be read.
std::optional<double> volume_limit(const Json& record, const char* key) {
    const Json* v = json::member(record, key);
    if (!v || v->is_null()) return 0.0;
    return number_value(*v);
}

// Places that hold the step itself exactly (0.25 needs 2, 0.5 needs 1), at most 8.
int step_decimal_places(double step) {
    int places = volume_decimal_places(step);
    for (; places < 8; ++places) {
        const double scaled = step * std::pow(10.0, places);
        if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled)) break;
    }
    return places;
}

// Whether rounding kept the volume a whole number of steps from the base, inside the limits,
// and did not round a volume to nothing.
bool fits_volume_grid(double v, double q, double base, double min, double max, double step) {
    const double steps = (v - base) / step;
    if (std::fabs(steps - std::round(steps)) > 1e-6) return false;
    if (min > 0 && v < min - 1e-9) return false;
    if (max > 0 && v > max + 1e-9) return false;
    return !(q > 0 && v <= 0);
}

}  // namespace

double normalize_volume_for(const Json* symbol_record, double volume) {
    if (!symbol_record || !symbol_record->is_object()) return volume;
    const auto min = volume_limit(*symbol_record, "volume_min");
    const auto max = volume_limit(*symbol_record, "volume_max");
    const auto step = volume_limit(*symbol_record, "volume_step");
    if (!min || !max || !step) return volume;

    double v = volume;
    if (*min > 0) v = std::max(v, *min);
    // The maximum comes last so that it wins over a minimum above it.
    if (*max > 0) v = std::min(v, *max);
    if (!(*step > 0) || !std::isfinite(v)) return v;

    const double base = *min > 0 ? *min : 0.0;
    // The 1e-12 is in units of steps: a quotient a hair below a whole number counts as it.
    // n stays a double so that huge volumes cannot overflow an integer.
    const double n = std::floor((v - base) / *step + 1e-12);
    double q = base + n * *step;
    if (*min > 0) q = std::max(q, *min);
    if (*max > 0) q = std::min(q, *max);

    // Rounding to the step's order of magnitude clears floating-point noise (0.30000000000000004
    // becomes 0.3) and keeps multiples of steps such as 0.01 or 0.05 on their grid. For steps
    // such as 0.25 or 0.5 it can leave the grid or the limits (0.5 at 0 places is 0, a volume
    // no terminal fills); those keep as many places as the step itself needs.
    const double v_rounded = round_half_even(q, volume_decimal_places(*step));
    if (fits_volume_grid(v_rounded, q, base, *min, *max, *step)) return v_rounded;
    return round_half_even(q, step_decimal_places(*step));
}

std::string volume_change_reason(const Json* symbol_record, double requested, double sent) {
    if (std::fabs(sent - requested) <= 1e-9) return "";
    if (symbol_record && symbol_record->is_object()) {
        const double min = volume_limit(*symbol_record, "volume_min").value_or(0.0);
        const double max = volume_limit(*symbol_record, "volume_max").value_or(0.0);
        if (max > 0 && requested > max + 1e-9) return "volume_max";
        if (min > 0 && requested < min - 1e-9) return "volume_min";
    }
    return "volume_step";
}

double closing_part_for(const Json* symbol_record, double held, double wanted) {
    if (!(held > 0) || !(wanted > 0)) return 0.0;
    if (wanted >= held - 1e-9) return held;
    double min = 0.0;
    double step = 0.0;
    if (symbol_record && symbol_record->is_object()) {
        min = volume_limit(*symbol_record, "volume_min").value_or(0.0);
        step = volume_limit(*symbol_record, "volume_step").value_or(0.0);
    }
    double part = wanted;
    if (step > 0) {
        // Down, never up: a copy must not close more than the master's share.
        const double n = std::floor(wanted / step + 1e-9);
        part = round_half_even(n * step, step_decimal_places(step));
    }
    if (!(part > 0)) return 0.0;
    if (min > 0 && held - part < min - 1e-9) return held;
    return part;
}

std::vector<int> filling_modes_for(const Json* symbol_record, const LibraryConstants& constants) {
    std::vector<int> modes;
    if (symbol_record && symbol_record->is_object()) {
        if (const Json* fm = json::member(*symbol_record, "filling_mode")) {
            // Compared with 0, 1 and 2 themselves: the value goes out unchanged as a request's
            // filling mode.
            const auto mode = integer_value(*fm);
            if (mode && *mode >= 0 && *mode <= 2) modes.push_back(static_cast<int>(*mode));
        }
    }
    for (const auto& constant : {constants.ORDER_FILLING_RETURN, constants.ORDER_FILLING_IOC,
                                 constants.ORDER_FILLING_FOK}) {
        if (constant && std::find(modes.begin(), modes.end(), *constant) == modes.end()) {
            modes.push_back(*constant);
        }
    }
    return modes;
}

}  // namespace copier::mt5
