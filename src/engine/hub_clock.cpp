/*
 * Turns the hub's time stamps into seconds since 1970 and keeps one offset between the hub's clock
 * and the local one. observe sets that offset from a frame's stamp, observe_trade replaces it only
 * when trade stamps run backwards, and age_s reads it to judge an event. Stamps are parsed
 * strictly from left to right, and text that does not fit gives no value instead of an estimate.
 * The class takes no lock, so calls on one object must not overlap.
 */
#include "engine/hub_clock.h"

#include <cmath>

namespace copier::engine {

using json::Json;

namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too, where plain division would round toward zero: -1 gives
    // era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
    // 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `count` digits at `at` as a number; advances `at`.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
    // Checked before any character is read; on failure `at` stays where it was.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += count;
    return value;
}

// Moves on only when the character matches, so alternatives can be chained with ||.
bool take(std::string_view text, std::size_t& at, char c) {
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

}  // namespace

std::optional<double> hub_ts_seconds(std::string_view text) {
    std::size_t at = 0;
    const auto year = digits(text, at, 4);
    if (!year || !take(text, at, '-')) return std::nullopt;
    const auto month = digits(text, at, 2);
    if (!month || !take(text, at, '-')) return std::nullopt;
    const auto day = digits(text, at, 2);
    if (!day || !(take(text, at, 'T') || take(text, at, ' ') || take(text, at, 't')))
        return std::nullopt;
    const auto hour = digits(text, at, 2);
    if (!hour || !take(text, at, ':')) return std::nullopt;
    const auto minute = digits(text, at, 2);
    if (!minute || !take(text, at, ':')) return std::nullopt;
    const auto second = digits(text, at, 2);
    if (!second) return std::nullopt;
    // Second 60 is let through for a leap second and counts as the first second of the next
    // minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    double fraction = 0.0;
    // Digits add up by place: ".25" gives 2 * 0.1 + 5 * 0.01. A dot with no digit after it is
    // refused.
    if (take(text, at, '.')) {
        double scale = 0.1;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    int zone_s = 0;
    if (take(text, at, 'Z') || take(text, at, 'z')) {
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        const auto zh = digits(text, at, 2);
        // The result is ignored because the colon is optional: "+0530" reads like "+05:30".
        take(text, at, ':');
        const auto zm = digits(text, at, 2);
        if (!zh || !zm || *zh > 23 || *zm > 59) return std::nullopt;
        zone_s = sign * (*zh * 3600 + *zm * 60);
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // The zone is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00. `days` is 64 bits
    // wide, so the product does not overflow.
    return static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second - zone_s) +
           fraction;
}

std::optional<double> hub_ts_seconds(const Json& ts) {
    // The explicit string_view selects the text overload, since a Json could be built from the
    // string as well.
    if (ts.is_string()) return hub_ts_seconds(std::string_view(ts.get_ref<const std::string&>()));
    if (ts.is_number()) {
        const double seconds = ts.get<double>();
        // An infinity or NaN would spoil every later sum with the offset.
        if (std::isfinite(seconds)) return seconds;
    }
    return std::nullopt;
}

double seconds_of(WallClock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

void HubClock::observe(const Json& frame, WallClock::time_point received) {
    const Json* ts = frame.is_object() ? json::member(frame, "ts") : nullptr;
    if (json::is_empty(ts)) return;
    // The newest reading replaces the old one, with no averaging: stamp 1000 received at 997.5
    // gives +2.5.
    if (const auto hub = hub_ts_seconds(*ts)) offset_s_ = *hub - seconds_of(received);
}

std::optional<double> HubClock::observe_trade(const Json& frame, WallClock::time_point received) {
    const Json* ts = frame.is_object() ? json::member(frame, "ts") : nullptr;
    if (json::is_empty(ts)) return std::nullopt;
    const auto stamped = hub_ts_seconds(*ts);
    if (!stamped) return std::nullopt;
    std::optional<double> stepped_back;
    // Strictly less, as trades within the same second carry equal stamps. After 1000, a stamp of
    // 997 answers 3 and resets the offset; a following 998 is in order again.
    if (latest_trade_stamp_ && *stamped < *latest_trade_stamp_) {
        stepped_back = *latest_trade_stamp_ - *stamped;
        offset_s_ = *stamped - seconds_of(received);
    }
    // The latest, not the highest: after a step back the stamps before it no longer compare.
    latest_trade_stamp_ = *stamped;
    return stepped_back;
}

double HubClock::hub_now_s(WallClock::time_point now) const {
    return seconds_of(now) + offset_s_.value_or(0.0);
}

std::optional<double> HubClock::age_s(const Json& frame, WallClock::time_point now,
                                      bool& unreadable) const {
    // Cleared first, so a value left from an earlier call cannot survive; it tells the two empty
    // answers apart.
    unreadable = false;
    const Json* ts = frame.is_object() ? json::member(frame, "ts") : nullptr;
    if (json::is_empty(ts)) return std::nullopt;
    const auto stamped = hub_ts_seconds(*ts);
    if (!stamped) {
        unreadable = true;
        return std::nullopt;
    }
    // With offset 2.5, local time 1000 and stamp 1001 the age is 1.5. It is negative when the
    // stamp lies ahead of the estimated hub time.
    return hub_now_s(now) - *stamped;
}

}  // namespace copier::engine
