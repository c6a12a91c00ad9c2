/*
 * Reduces the hub link's reports and the session flags to the one state each chip shows. HubLink's
 * methods record what the client reports, and hub_session_state then picks the first state that
 * matches in a fixed priority. Nothing here is locked, so calls must stay on the engine thread.
 */
#include "engine/session_state.h"

namespace copier::engine {

std::string_view hub_session_name(HubSessionState state) {
    switch (state) {
        case HubSessionState::Off:
            return "OFF";
        case HubSessionState::Connecting:
            return "CONNECTING";
        case HubSessionState::Authenticating:
            return "AUTHENTICATING";
        case HubSessionState::Copying:
            return "COPYING";
        case HubSessionState::Retrying:
            return "RETRYING";
        case HubSessionState::Rejected:
            return "REJECTED";
    }
    return "OFF";
}

std::string_view mt5_state_name(Mt5State state) {
    switch (state) {
        case Mt5State::Off:
            return "OFF";
        case Mt5State::Connected:
            return "CONNECTED";
        case Mt5State::TradingDisabled:
            return "TRADING DISABLED";
    }
    return "OFF";
}

void HubLink::start() {
    *this = HubLink{};
    active = true;
}

void HubLink::stop() {
    *this = HubLink{};
}

// `why` is taken by value, so the reset cannot wipe it even when it was copied from last_error.
// With `active` false, later statuses and retries are ignored, and the refusal lasts until start()
// or stop().
void HubLink::reject(std::string why) {
    *this = HubLink{};
    rejected = true;
    last_error = std::move(why);
}

void HubLink::on_status(std::string_view status) {
    // A status that arrives after the client was let go must not change the record.
    if (!active) return;
    if (status == "connecting") {
        // last_error stays during a redial; only "connected" clears it.
        retrying = false;
    } else if (status == "connected") {
        retrying = false;
        last_error.clear();
    } else if (status == "stopped") {
        retrying = false;
    }
}

void HubLink::on_retry(std::chrono::steady_clock::time_point at, std::string error) {
    if (!active) return;
    retrying = true;
    retry_at = at;
    last_error = std::move(error);
}

HubSessionState hub_session_state(const HubLink& link, const SessionFlags& flags) {
    if (link.rejected) return HubSessionState::Rejected;
    // The flags are cleared whenever the link drops, so they speak for the session first.
    if (flags.hello_acked && flags.server_auth_ok) return HubSessionState::Copying;
    if (flags.hub_connected) return HubSessionState::Authenticating;
    if (!link.active) return HubSessionState::Off;
    return link.retrying ? HubSessionState::Retrying : HubSessionState::Connecting;
}

Mt5State mt5_state(bool connected_mt5, std::string_view autotrading) {
    if (!connected_mt5) return Mt5State::Off;
    // Any text other than exactly "Disabled", an empty one included, counts as connected.
    return autotrading == "Disabled" ? Mt5State::TradingDisabled : Mt5State::Connected;
}

}  // namespace copier::engine
