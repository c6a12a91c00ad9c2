#include "engine/session_state.h"

#include <charconv>

#include "engine/text_values.h"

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
    return autotrading == "Disabled" ? Mt5State::TradingDisabled : Mt5State::Connected;
}

std::optional<int> port_value(std::string_view text) {
    const std::string_view digits = strip_blanks(text);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

std::optional<UserText> hub_address_problem(std::string_view host_entry, std::string_view port) {
    const std::string host(strip_blanks(host_entry));
    if (host.empty()) {
        return UserText{QT_TRANSLATE_NOOP("Notice", "Type the HUB host (an IP address or a name)."),
                        {}};
    }
    // One colon is a port typed into the host (an IPv6 address has several).
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        return UserText{QT_TRANSLATE_NOOP("Notice",
                                          "The host \"%1\" includes a port. Type the host in Host "
                                          "and the port in Port (for example %2 and %3)."),
                        {host, host.substr(0, colon), host.substr(colon + 1)}};
    }
    if (!port_value(port)) {
        return UserText{
            QT_TRANSLATE_NOOP("Notice",
                              "The HUB port \"%1\" is not valid: type a whole number from 1 to "
                              "65535."),
            {std::string(strip_blanks(port))}};
    }
    return std::nullopt;
}

}  // namespace copier::engine
