#pragma once
// What a trader is told at once, beside the window: the hub lost for longer than a while, a
// copy that failed, a copy a rule skipped, positions left unmapped at Connect MT5, and an
// update on offer. CopyAlerts turns the engine's batches into these alerts; the tray shows them
// as notifications, the headless runner logs them (alert_log_line). Plain C++, no clock of its
// own: the caller passes the time, so a test drives it without waiting.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_view.h"

namespace copier::history {

inline constexpr std::chrono::seconds HUB_LOST_ALERT_AFTER{30};

struct Alert {
    enum class Kind { HubLost, CopyFailed, CopySkipped, Unmapped, UpdateAvailable };
    Kind kind = Kind::CopyFailed;
    // CopyFailed / CopySkipped: how many in the batch, and the last one's event, master ticket
    // and reason. Unmapped: count. UpdateAvailable: version in `reason`.
    std::size_t count = 1;
    std::string event;
    std::string ticket;
    std::string reason;

    bool operator==(const Alert&) const = default;
};

// "hub_lost", "copy_failed", "copy_skipped", "unmapped_positions", "update_available".
std::string alert_kind_name(Alert::Kind kind);
// The English text of an alert (the window translates its own).
std::string alert_title(const Alert& alert);
std::string alert_text(const Alert& alert);
// "notify {kind}: {text}"
std::string alert_log_line(const Alert& alert);

// A skip a rule decided: every skip but the duplicate OPEN.
bool skipped_by_rule(const engine::SignalRecord& record);

class CopyAlerts {
  public:
    using Clock = std::chrono::steady_clock;
    explicit CopyAlerts(Clock::duration hub_lost_after = HUB_LOST_ALERT_AFTER)
        : hub_lost_after_(hub_lost_after) {}

    // The alerts a batch brings (its state and its final records), oldest first.
    std::vector<Alert> on_batch(const engine::ViewBatch& batch, Clock::time_point now);
    // The hub lost alert, once per outage, when the hub has been wanted and not connected for
    // longer than hub_lost_after. Call it now and then (a batch comes only when things change).
    std::optional<Alert> on_tick(Clock::time_point now);
    static Alert update_available(const std::string& version);

  private:
    void take_state(const engine::EngineState& state, Clock::time_point now);

    Clock::duration hub_lost_after_;
    std::optional<Clock::time_point> hub_down_since_;
    bool hub_lost_told_ = false;
    std::size_t unmapped_reports_seen_ = 0;
};

// The tray's colour: copying, retrying (the hub or the terminal is wanted and not there),
// stopped, or a safety guard tripped.
enum class CopyingState { Copying, Retrying, Stopped, GuardTripped };
CopyingState copying_state_of(const engine::EngineState& state);

}  // namespace copier::history
