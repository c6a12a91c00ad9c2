#pragma once
// What the HUB and MT5 chips say: the state of the hub session (not of its socket) and of the
// terminal, worked out on the engine thread from the client's statuses, its retry reports, the
// HELLO_ACK verdict and the terminal's AutoTrading permission.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/session_flags.h"
#include "engine/user_text.h"

namespace copier::engine {

enum class HubSessionState {
    Off,             // no client: never connected, or stopped
    Connecting,      // dialling
    Authenticating,  // the link is up and HELLO went out; no accepted HELLO_ACK yet
    Copying,         // the hub accepted this client's HELLO on the current link
    Retrying,        // the link was lost or the dial failed; the client dials again soon
    Rejected,        // the hub refused the key or switched this instance off; until a press
};

enum class Mt5State {
    Off,              // not attached
    Connected,        // attached, AutoTrading on or not known
    TradingDisabled,  // attached, AutoTrading off in the terminal
};

// "OFF", "CONNECTING", "AUTHENTICATING", "COPYING", "RETRYING", "REJECTED".
std::string_view hub_session_name(HubSessionState state);
// "OFF", "CONNECTED", "TRADING DISABLED".
std::string_view mt5_state_name(Mt5State state);

// The hub link as its client reported it, on the engine thread.
struct HubLink {
    bool active = false;  // a client exists (Connect HUB until Stop HUB or a refusal)
    bool retrying = false;
    std::chrono::steady_clock::time_point retry_at{};
    std::string last_error;  // why the last dial or link ended, or why the hub refused
    bool rejected = false;

    // Connect HUB: a client starts dialling; an earlier refusal is forgotten.
    void start();
    // Stop HUB: nothing left; an earlier refusal is forgotten too (the user acted).
    void stop();
    // The hub refused the session; the client was let go.
    void reject(std::string why);
    // A status of the current client ("connecting", "connected", "disconnected", "stopped").
    void on_status(std::string_view status);
    // The client will dial again at `at` because of `error`.
    void on_retry(std::chrono::steady_clock::time_point at, std::string error);
};

HubSessionState hub_session_state(const HubLink& link, const SessionFlags& flags);
Mt5State mt5_state(bool connected_mt5, std::string_view autotrading);

}  // namespace copier::engine
