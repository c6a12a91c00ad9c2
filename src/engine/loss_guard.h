#pragma once
// The daily loss guard: the day's starting balance (the balance at the first reading of the
// day, the day starting at `day_start_utc_hour` UTC), the limit (an amount and/or a percentage
// of that balance, the smaller one when both are set) and whether it tripped. A reading whose
// equity has lost the limit or more trips it; it stays tripped until the next day starts or the
// trader resumes, and a resumed guard stays quiet for the rest of that day (the trader chose to
// go on). Pure: the engine feeds it readings and acts on what it answers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/copy_rules.h"

namespace copier::engine {

struct AccountReading {
    double equity = 0.0;
    double balance = 0.0;
    std::chrono::system_clock::time_point at{};
};

struct GuardTrip {
    double equity = 0.0;
    double start = 0.0;
    double limit = 0.0;
    GuardAction action = GuardAction::CloseOnly;

    bool operator==(const GuardTrip&) const = default;
};

class LossGuard {
  public:
    // A new limit keeps the day and its start; no limit at all clears a trip.
    void set_limit(const DailyLossLimit& limit);
    const DailyLossLimit& limit() const { return limit_; }

    // What a reading did.
    struct Outcome {
        bool day_started = false;          // first reading of a new day: `start` is its balance
        bool trip_cleared = false;         // a new day ended a trip
        std::optional<GuardTrip> tripped;  // this reading tripped the guard
    };
    Outcome observe(const AccountReading& reading);

    bool tripped() const { return trip_.has_value(); }
    const std::optional<GuardTrip>& trip() const { return trip_; }
    std::optional<double> day_start_balance() const { return start_; }
    // Ends a trip; true when there was one.
    bool resume();

    // The day a time belongs to, days starting at `start_hour` UTC.
    static std::int64_t day_of(std::chrono::system_clock::time_point at, int start_hour);
    // The loss allowed from a starting balance; 0 when no limit is set.
    static double limit_for(const DailyLossLimit& limit, double start_balance);

  private:
    DailyLossLimit limit_;
    std::optional<std::int64_t> day_;
    std::optional<double> start_;
    std::optional<GuardTrip> trip_;
    bool quiet_ = false;  // resumed: no new trip this day
};

// "loss_guard_tripped equity={e} start={b} limit={l} action={a}"
std::string loss_guard_tripped_line(const GuardTrip& trip);
// The skip's detail while tripped: "equity={e} start={b} limit={l}".
std::string loss_guard_detail(const GuardTrip& trip);

}  // namespace copier::engine
