#pragma once
// The hub's clock as the follower sees it: the offset between the `ts` the hub stamps on its
// frames (HELLO_ACK, PING) and the local clock when they arrived. An event's age is judged
// against it, so a follower whose own clock is off still tells a fresh signal from a stale one.
// `ts` carries whole seconds and the frame spent some time on the way, so the offset is good to
// about a second; the rules allow for that.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace copier::engine {

using WallClock = std::chrono::system_clock;
// The wall clock the engine judges times by: a signal's age, the loss guard's day, a frame's
// arrival. Tests set their own.
using WallNow = std::function<WallClock::time_point()>;
inline WallClock::time_point system_wall_now() {
    return WallClock::now();
}

// Seconds since 1970 of a hub time stamp: "YYYY-MM-DDTHH:MM:SS" with optional fraction, and
// "Z", "+HH:MM" or "-HH:MM" (none: UTC); a number counts as seconds since 1970. Nothing for
// anything else.
std::optional<double> hub_ts_seconds(const json::Json& ts);
std::optional<double> hub_ts_seconds(std::string_view text);

class HubClock {
  public:
    // Takes the offset from a frame's `ts` that arrived at `received`; a frame without a
    // readable `ts` changes nothing.
    void observe(const json::Json& frame, WallClock::time_point received);
    // A trade frame's `ts` against the trade frames received before it on this connection. The
    // hub sends them in the order it stamps them, so one stamped earlier than the latest means
    // the hub's clock stepped back (an NTP fix): the offset is taken again from this frame, so
    // that neither it nor those after it are judged stale on the old offset. Answers by how many
    // seconds the clock stepped back; nothing when it did not.
    std::optional<double> observe_trade(const json::Json& frame, WallClock::time_point received);
    // A new hub connection: the trade frames of the last one say nothing about this one's.
    void new_connection() { latest_trade_stamp_.reset(); }
    // The hub's time minus the local time, in seconds; nothing before the first reading.
    std::optional<double> offset_s() const { return offset_s_; }
    // The hub's time at local time `now` (the local time while no offset is known).
    double hub_now_s(WallClock::time_point now) const;
    // Seconds between the hub's `ts` and the hub's time at `now`; nothing when the event has no
    // `ts`; throws nothing. `unreadable` is set when it has one that is no time.
    std::optional<double> age_s(const json::Json& frame, WallClock::time_point now,
                                bool& unreadable) const;

  private:
    std::optional<double> offset_s_;
    std::optional<double> latest_trade_stamp_;
};

// Seconds since 1970 of a local time point.
double seconds_of(WallClock::time_point when);

}  // namespace copier::engine
