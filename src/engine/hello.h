#pragma once
// The handshake with the hub: the HELLO frame sent on every new connection and the reading of
// the hub's answer, HELLO_ACK.
//
// HubSession evaluates a HELLO_ACK in two steps, because the token is kept even when the
// rest of the frame turns out to be refused or malformed:
//
//   auto token = hello_ack_token(msg);          // may throw: nothing stored yet
//   if (token) { store it, hand it to the client, log HELLO_ACK_TOKEN_RECEIVED }
//   else       log warning HELLO_ACK_TOKEN_MISSING
//   auto verdict = hello_ack_verdict(msg);      // may throw: flags unchanged, token kept
//   apply_hello_ack(flags, verdict);
//   Denied / KillSwitch: log error outcome_line, dialog, then STOP (disconnect_hub)
//   Accepted: log info HELLO_ACK_ACCEPTED, redraw the status display

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/session_flags.h"
#include "core/json.h"

namespace copier::engine {

using json::Json;

// What makes a HELLO frame different every time it is built.
struct HelloStamp {
    std::string ts;      // Timestamp text
    std::string msg_id;  // UUID v4
    std::int64_t pid = 0;

    // The current time, a fresh UUID and this process's id.
    static HelloStamp now();
};

// The HELLO frame, fields in wire order. `hub_account_key` is the field as entered (blanks
// around it are removed; only blanks gives null). `account` and `terminal` are the terminal's
// records, empty objects when the terminal is not attached or a query failed; fields they lack
// are null.
Json build_hello(std::string_view hub_account_key, std::string_view session_id, const Json& account,
                 const Json& terminal, const HelloStamp& stamp);

// The session token of a HELLO_ACK, as its text form, or nullopt when the frame carries none.
// Looked for in payload.session_token, session_token, payload.auth.session_token,
// auth.session_token. Throws ValueError when the lookup reaches a payload or auth that is
// neither empty nor an object.
std::optional<std::string> hello_ack_token(const Json& frame);

enum class HelloAckOutcome { Accepted, Denied, KillSwitch };

struct HelloAckVerdict {
    HelloAckOutcome outcome = HelloAckOutcome::Denied;
    // The capabilities when the frame is authorized (also with the kill switch on); empty
    // object when denied.
    Json caps = Json::object();
};

// The verdict, the capabilities and the kill switch of a HELLO_ACK. Throws ValueError when the
// lookup reaches a payload or auth that is neither empty nor an object. Capabilities that are
// not an object skip the kill-switch test.
HelloAckVerdict hello_ack_verdict(const Json& frame);

// The flags after the verdict, before any STOP: accepted sets server_auth_ok, hello_acked and
// the capabilities; denied and kill switch leave both flags false (the kill switch keeps the
// capabilities until STOP empties them). hub_connected and the token are not touched.
void apply_hello_ack(SessionFlags& flags, const HelloAckVerdict& verdict);

inline constexpr std::string_view HELLO_ACK_TOKEN_RECEIVED = "security_v2 session_token received";
inline constexpr std::string_view HELLO_ACK_TOKEN_MISSING =
    "security_v2 session_token missing in HELLO_ACK (will disconnect on PING)";
inline constexpr std::string_view HELLO_ACK_ACCEPTED = "hello_ack auth_ok=1";

// What HubSession logs and gives the front as a notice when a HELLO_ACK ends the connection.
struct HelloAckRefusal {
    std::string_view log_line;  // error level
    std::string_view dialog_title;
    std::string_view dialog_text;
};

// For Denied and KillSwitch; nullopt for Accepted.
std::optional<HelloAckRefusal> hello_ack_refusal(HelloAckOutcome outcome);

// "hello_sent ok=True" / "hello_sent ok=False".
std::string hello_sent_line(bool sent);

}  // namespace copier::engine
