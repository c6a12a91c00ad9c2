/*
 * Condenses the engine's batches into a few alerts and words them for the log. Between calls
 * CopyAlerts remembers when the current hub outage began, whether it was told, and the last
 * unmapped report seen. on_batch first updates the outage from the batch's state, then gathers
 * failed and skipped records, and ends with on_tick, which relies on that update. copying_state_of
 * keeps no state and judges a single engine state.
 */
#include "history/copy_alerts.h"

namespace copier::history {

std::string alert_kind_name(Alert::Kind kind) {
    switch (kind) {
        case Alert::Kind::HubLost:
            return "hub_lost";
        case Alert::Kind::CopyFailed:
            return "copy_failed";
        case Alert::Kind::CopySkipped:
            return "copy_skipped";
        case Alert::Kind::Unmapped:
            return "unmapped_positions";
        case Alert::Kind::UpdateAvailable:
            return "update_available";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind is not handled.
    return "alert";
}

std::string alert_title(const Alert& alert) {
    switch (alert.kind) {
        case Alert::Kind::HubLost:
            return "Hub connection lost";
        case Alert::Kind::CopyFailed:
            return "Copy failed";
        case Alert::Kind::CopySkipped:
            return "Copy skipped by a rule";
        case Alert::Kind::Unmapped:
            return "Positions left unmapped";
        case Alert::Kind::UpdateAvailable:
            return "Update available";
    }
    return {};
}

std::string alert_text(const Alert& a) {
    // For event OPEN, ticket 123 and count 3 the text reads "OPEN 123: reason (2 more in the
    // History tab)": the record shown is taken off the count.
    const std::string what = a.event + (a.ticket.empty() ? "" : " " + a.ticket) + ": " + a.reason;
    const std::string more =
        a.count > 1 ? " (" + std::to_string(a.count - 1) + " more in the History tab)" : "";
    switch (a.kind) {
        case Alert::Kind::HubLost:
            // The 30 s is written out to match HUB_LOST_ALERT_AFTER, so a change to one needs the
            // other.
            return "No hub connection for more than 30 s; the copier keeps trying.";
        case Alert::Kind::CopyFailed:
        case Alert::Kind::CopySkipped:
            return what + more;
        case Alert::Kind::Unmapped:
            return std::to_string(a.count) +
                   " open position(s) of this magic number could not be paired with a master "
                   "ticket at Connect MT5.";
        case Alert::Kind::UpdateAvailable:
            return "Version " + a.reason + " is available.";
    }
    return {};
}

std::string alert_log_line(const Alert& alert) {
    return "notify " + alert_kind_name(alert.kind) + ": " + alert_text(alert);
}

bool skipped_by_rule(const engine::SignalRecord& record) {
    // rfind from position 0 tests the start of the reason, so this depends on how the duplicate
    // skip is worded. A reason with "duplicate" further on still counts as a rule's skip.
    return record.result == engine::SignalResult::Skipped &&
           record.reason.rfind("duplicate", 0) != 0;
}

void CopyAlerts::take_state(const engine::EngineState& state, Clock::time_point now) {
    const bool down = state.hub_wanted && !state.hub_connected;
    if (!down) {
        hub_down_since_.reset();
        hub_lost_told_ = false;
    } else if (!hub_down_since_) {
        // Only the first state of an outage sets the time; later ones leave it, or the wait would
        // start over with each batch. A hub no longer wanted ends the outage just as a
        // reconnection does.
        hub_down_since_ = now;
    }
}

std::vector<Alert> CopyAlerts::on_batch(const engine::ViewBatch& batch, Clock::time_point now) {
    std::vector<Alert> out;
    take_state(batch.state, now);
    std::optional<Alert> failed, skipped;
    for (const engine::SignalRecord& r : batch.signals) {
        std::optional<Alert>* slot = nullptr;
        Alert::Kind kind{};
        if (r.result == engine::SignalResult::Failed) {
            slot = &failed;
            kind = Alert::Kind::CopyFailed;
        } else if (skipped_by_rule(r)) {
            slot = &skipped;
            kind = Alert::Kind::CopySkipped;
        } else {
            continue;
        }
        // The old count is read before the alert is replaced. Three failures in one batch give one
        // alert with count 3 and the third one's reason.
        const std::size_t count = *slot ? (*slot)->count + 1 : 1;
        *slot = Alert{kind, count, r.event, r.ticket_key, r.reason};
    }
    if (failed) out.push_back(*failed);
    if (skipped) out.push_back(*skipped);
    // The report counter decides, not the number of positions: a new report with the same number
    // is told again, and one with no positions is marked as seen without an alert.
    if (batch.state.unmapped_reports > unmapped_reports_seen_) {
        unmapped_reports_seen_ = batch.state.unmapped_reports;
        if (batch.state.unmapped_positions > 0) {
            Alert a;
            a.kind = Alert::Kind::Unmapped;
            a.count = batch.state.unmapped_positions;
            out.push_back(a);
        }
    }
    if (auto lost = on_tick(now)) out.push_back(*lost);
    return out;
}

std::optional<Alert> CopyAlerts::on_tick(Clock::time_point now) {
    // The limit itself is not enough: with 30 s, an outage of exactly 30 s gives nothing yet. Once
    // told, it stays quiet until take_state sees the outage end.
    if (!hub_down_since_ || hub_lost_told_ || now - *hub_down_since_ <= hub_lost_after_) {
        return std::nullopt;
    }
    hub_lost_told_ = true;
    Alert a;
    a.kind = Alert::Kind::HubLost;
    return a;
}

Alert CopyAlerts::update_available(const std::string& version) {
    Alert a;
    a.kind = Alert::Kind::UpdateAvailable;
    a.reason = version;
    return a;
}

// The order of the tests matters: a tripped guard wins over everything, and a wanted hub with a
// missing terminal is Retrying. With both connected but execution disabled the answer is Stopped.
CopyingState copying_state_of(const engine::EngineState& s) {
    if (s.guard_tripped) return CopyingState::GuardTripped;
    if (s.hub_wanted && (!s.hub_connected || !s.connected_mt5)) return CopyingState::Retrying;
    if (s.hub_connected && s.connected_mt5 && s.execution_enabled) return CopyingState::Copying;
    return CopyingState::Stopped;
}

}  // namespace copier::history
