/*
 * Puts each read and write of the loss guard, the age limit and the hub offset under one mutex, so
 * that an OPEN is judged against values no other thread can change halfway through.
 */
#include "engine/send_gate.h"

namespace copier::engine {

void SendGate::set_limit(const DailyLossLimit& limit) {
    std::lock_guard lock(mutex_);
    guard_.set_limit(limit);
}

DailyLossLimit SendGate::limit() const {
    std::lock_guard lock(mutex_);
    return guard_.limit();
}

void SendGate::set_max_signal_age(double seconds) {
    std::lock_guard lock(mutex_);
    max_signal_age_s_ = seconds;
}

void SendGate::set_hub_offset(std::optional<double> offset_s) {
    std::lock_guard lock(mutex_);
    hub_offset_s_ = offset_s;
}

LossGuard::Outcome SendGate::observe(const AccountReading& reading) {
    std::lock_guard lock(mutex_);
    return guard_.observe(reading);
}

bool SendGate::resume() {
    std::lock_guard lock(mutex_);
    return guard_.resume();
}

std::optional<GuardTrip> SendGate::trip() const {
    std::lock_guard lock(mutex_);
    return guard_.trip();
}

std::optional<OpenSkip> SendGate::open_blocked(std::optional<double> ts_s,
                                               WallClock::time_point now) const {
    std::lock_guard lock(mutex_);
    // The guard comes before the stamp test, so a tripped guard also stops an OPEN that carries no
    // `ts`.
    if (const auto& trip = guard_.trip()) return OpenSkip{"loss_guard", loss_guard_detail(*trip)};
    if (!ts_s) return std::nullopt;
    // Without an offset the local clock is used alone. Now 1000, offset 2.5 and stamp 990 give an
    // age of 12.5 s.
    const double age = seconds_of(now) + hub_offset_s_.value_or(0.0) - *ts_s;
    return stale_signal(max_signal_age_s_, age, false);
}

}  // namespace copier::engine
