#include "engine/session_state.h"

namespace copier::engine {

std::string_view hub_session_name(HubSession state) {
    switch (state) {
        case HubSession::Off:
            return "OFF";
        case HubSession::Connecting:
            return "CONNECTING";
        case HubSession::Authenticating:
            return "AUTHENTICATING";
        case HubSession::Copying:
            return "COPYING";
        case HubSession::Retrying:
            return "RETRYING";
        case HubSession::Rejected:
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

void HubLink::reject(std::string why) {
    *this = HubLink{};
    rejected = true;
    last_error = std::move(why);
}

void HubLink::on_status(std::string_view status) {
    if (!active) return;
    if (status == "connecting") {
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

HubSession hub_session_state(const HubLink& link, const SessionFlags& flags) {
    if (link.rejected) return HubSession::Rejected;
    // The flags are cleared whenever the link drops, so they speak for the session first.
    if (flags.hello_acked && flags.server_auth_ok) return HubSession::Copying;
    if (flags.hub_connected) return HubSession::Authenticating;
    if (!link.active) return HubSession::Off;
    return link.retrying ? HubSession::Retrying : HubSession::Connecting;
}

Mt5State mt5_state(bool connected_mt5, std::string_view autotrading) {
    if (!connected_mt5) return Mt5State::Off;
    return autotrading == "Disabled" ? Mt5State::TradingDisabled : Mt5State::Connected;
}

}  // namespace copier::engine
