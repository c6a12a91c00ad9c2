/*
 * Measures the loss as the day's starting balance minus current equity, so open positions count.
 * Each reading first settles which day it belongs to and is then tested against the limit; trip_
 * and quiet_ both suppress further trips until the day changes.
 */
#include "engine/loss_guard.h"

#include <algorithm>
#include <cmath>

namespace copier::engine {

namespace {

std::string money(double value) {
    return json::format_double(value);
}

}  // namespace

void LossGuard::set_limit(const DailyLossLimit& limit) {
    // Forgetting the day makes the next reading start one, with a fresh balance and any trip
    // cleared.
    if (limit.day_start_utc_hour != limit_.day_start_utc_hour) day_.reset();  // a new day now
    limit_ = limit;
    if (!limit_.active()) {
        trip_.reset();
        quiet_ = false;
    }
}

// With start hour 22, 21:00 on 2 January 1970 is still day 0 and 23:00 is day 1.
std::int64_t LossGuard::day_of(std::chrono::system_clock::time_point at, int start_hour) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count() -
        static_cast<std::int64_t>(start_hour) * 3600;
    // Floor division: times before 1970 are no concern, but a negative remainder must not shift
    // the day.
    return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

double LossGuard::limit_for(const DailyLossLimit& limit, double start_balance) {
    double allowed = 0.0;
    if (limit.amount > 0.0) allowed = limit.amount;
    if (limit.percent > 0.0) {
        const double share = start_balance * limit.percent / 100.0;
        // From 10000, an amount of 500 and 4 percent allow min(500, 400) = 400.
        allowed = allowed > 0.0 ? std::min(allowed, share) : share;
    }
    return allowed;
}

LossGuard::Outcome LossGuard::observe(const AccountReading& reading) {
    Outcome outcome;
    if (!limit_.active()) return outcome;
    const std::int64_t day = day_of(reading.at, limit_.day_start_utc_hour);
    if (!day_ || *day_ != day) {
        day_ = day;
        start_ = reading.balance;
        outcome.day_started = true;
        quiet_ = false;
        if (trip_) {
            trip_.reset();
            outcome.trip_cleared = true;
        }
    }
    // Tested after the day change, so a day's first reading can itself trip the guard.
    if (trip_ || quiet_ || !start_) return outcome;
    const double allowed = limit_for(limit_, *start_);
    if (!(allowed > 0.0)) return outcome;
    // The tiny tolerance lets a loss equal to the limit trip despite rounding.
    if (*start_ - reading.equity >= allowed - 1e-9) {
        trip_ = GuardTrip{reading.equity, *start_, allowed, limit_.action};
        outcome.tripped = trip_;
    }
    return outcome;
}

bool LossGuard::resume() {
    // Without a trip quiet_ stays unset, so the guard cannot be silenced in advance.
    if (!trip_) return false;
    trip_.reset();
    quiet_ = true;
    return true;
}

std::string loss_guard_detail(const GuardTrip& trip) {
    return "equity=" + money(trip.equity) + " start=" + money(trip.start) +
           " limit=" + money(trip.limit);
}

std::string loss_guard_tripped_line(const GuardTrip& trip) {
    return "loss_guard_tripped " + loss_guard_detail(trip) +
           " action=" + std::string(guard_action_name(trip.action));
}

}  // namespace copier::engine
