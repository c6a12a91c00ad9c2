#pragma once
// What an OPEN's job checks right before it sends: the daily loss guard and the signal's age by
// the hub's clock. Both can change between an OPEN's arrival and its turn at the terminal (equity
// falls while earlier orders go out; a signal ages in the queue), so they are judged at the
// moment of sending. The engine thread sets the limits and the hub clock's offset; the terminal
// worker feeds the guard its equity readings (the guard's read job), so a trip stops the very next
// OPEN, not one the engine thread gets round to later. Every member is behind one lock.

#include <mutex>
#include <optional>

#include "engine/copy_rules.h"
#include "engine/hub_clock.h"
#include "engine/loss_guard.h"

namespace copier::engine {

class SendGate {
  public:
    void set_limit(const DailyLossLimit& limit);
    DailyLossLimit limit() const;
    void set_max_signal_age(double seconds);
    // The hub's time minus the local time, as HubClock last read it.
    void set_hub_offset(std::optional<double> offset_s);

    LossGuard::Outcome observe(const AccountReading& reading);
    bool resume();
    std::optional<GuardTrip> trip() const;

    // An OPEN stamped `ts_s` (seconds since 1970 by the hub's clock; nothing without `ts`), about
    // to be sent at local time `now`: "loss_guard ..." while the guard is tripped, "signal_stale
    // ..." when it has grown too old; nothing when it may go.
    std::optional<OpenSkip> open_blocked(std::optional<double> ts_s,
                                         WallClock::time_point now) const;

  private:
    mutable std::mutex mutex_;
    LossGuard guard_;
    double max_signal_age_s_ = 0.0;
    std::optional<double> hub_offset_s_;
};

}  // namespace copier::engine
