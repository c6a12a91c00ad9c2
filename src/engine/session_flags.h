#pragma once
// HubSession's view of the hub session: what the hub statuses, the HELLO_ACK evaluation and
// Stop HUB change, and what the trade-event gates read. Lives on the engine thread.

#include <optional>
#include <string>

#include "core/json.h"

namespace copier::engine {

using json::Json;

struct SessionFlags {
    bool hub_connected = false;   // the hub client reports a live connection (display only)
    bool hello_acked = false;     // the hub accepted the HELLO of the current connection
    bool server_auth_ok = false;  // the hub authorized this client on the current connection
    Json server_caps = Json::object();
    // Token of the last HELLO_ACK that carried one; no status and no STOP clears it.
    std::optional<std::string> session_token;

    // STOP: the connection is over; the token stays.
    void clear_connection() {
        hub_connected = false;
        hello_acked = false;
        server_auth_ok = false;
        server_caps = Json::object();
    }
};

}  // namespace copier::engine
