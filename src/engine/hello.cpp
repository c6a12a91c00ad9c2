/*
 * Builds the HELLO frame from the entered key and the terminal's records, and reads the hub's
 * answer in separate steps. The token lookup and the verdict both work on the same frame but share
 * no state, so a verdict that throws cannot undo a token already taken. The verdict is then
 * written into the caller's SessionFlags and, when it ends the connection, mapped to the texts to
 * log and show. Lookups go through as_record, which lets an absent payload or auth pass as an
 * empty object.
 */
#include "engine/hello.h"

#include <initializer_list>

#include "core/errors.h"
#include "core/utils.h"
#include "engine/text_values.h"
#include "engine/user_text.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace copier::engine {

namespace {

// Both platform calls are widened to one type, so the stamp's pid field is the same everywhere.
std::int64_t process_id() {
#ifdef _WIN32
    return static_cast<std::int64_t>(_getpid());
#else
    return static_cast<std::int64_t>(getpid());
#endif
}

// The record's value for each key, null where it has none, in the given order.
Json pick_fields(const Json& record, std::initializer_list<const char*> keys) {
    Json out = Json::object();
    for (const char* key : keys) {
        const Json* value = json::member(record, key);
        // A null is written instead of skipping the key, so the receiver finds every listed key
        // whatever the terminal reported.
        out[key] = value ? *value : Json(nullptr);
    }
    return out;
}

// A payload or auth member as the lookups read it: empty counts as an empty object; anything
// else that is not an object cannot be read.
const Json& as_record(const Json* value, std::string_view what) {
    // Static because a reference to it is returned; a local object would be gone before the caller
    // reads it. In the other case the result points into the caller's frame, which must outlive
    // it.
    static const Json kEmpty = Json::object();
    if (json::is_empty(value)) return kEmpty;
    if (!value->is_object()) {
        throw ValueError("HELLO_ACK " + std::string(what) +
                         " is not an object: " + json::text_form(*value));
    }
    return *value;
}

// Only a string can pass, in any letter case: "ok" and "Ok" count, while true or 1 do not.
bool status_is_ok(const Json* status) {
    return status && status->is_string() &&
           ascii_upper(status->get_ref<const std::string&>()) == "OK";
}

// Whether the hub switched this instance off. Throws for capabilities that cannot be read.
bool kill_switch_on(const Json& caps) {
    if (!caps.is_object()) {
        throw ValueError("HELLO_ACK capabilities are not an object: " + json::text_form(caps));
    }
    // An explicit allow_run of false decides first. A missing allow_run switches nothing off and
    // leaves the decision to the other two keys.
    if (json::is_exactly_false(json::member(caps, "allow_run"))) return true;
    return json::is_exactly_true(json::first_non_empty(caps, {"kill_switch", "disabled"}));
}

}  // namespace

HelloStamp HelloStamp::now() {
    // Filled by position: ts and msg_id are both strings, so swapping them would still compile.
    return HelloStamp{utils::utc_iso(), utils::uuid4(), process_id()};
}

// Takes the stamp as an argument instead of making one, so equal inputs give an equal frame.
Json build_hello(std::string_view hub_account_key, std::string_view session_id, const Json& account,
                 const Json& terminal, const HelloStamp& stamp) {
    const std::string_view key = utils::trim(hub_account_key);
    // Made once and used in payload, frame and auth, so the three places cannot disagree. An entry
    // of "  ab12 " is sent as "ab12".
    const Json account_key = key.empty() ? Json(nullptr) : Json(std::string(key));
    const Json* login = json::member(account, "login");

    Json payload = Json::object();
    payload["role"] = "SLAVE";
    // An empty login becomes null here, while the account record below copies the login as it
    // stands.
    payload["client_id"] = json::is_empty(login) ? Json(nullptr) : *login;
    payload["account_key"] = account_key;
    payload["session_id"] = std::string(session_id);
    payload["app"] = "slave_safe_tk";
    payload["pid"] = stamp.pid;
    payload["account"] = pick_fields(
        account, {"login", "server", "name", "currency", "leverage", "trade_mode", "company"});
    payload["terminal"] =
        pick_fields(terminal, {"path", "community_account", "data_path", "commondata_path"});

    Json frame = Json::object();
    frame["version"] = 2;
    frame["event"] = "HELLO";
    frame["ts"] = stamp.ts;
    frame["msg_id"] = stamp.msg_id;
    frame["account_key"] = account_key;
    frame["auth"] = Json::object({{"account_key", account_key}});
    frame["source"] = "SLAVE";
    frame["session_id"] = std::string(session_id);
    // Moved to spare a deep copy; payload must not be read after this.
    frame["payload"] = std::move(payload);
    return frame;
}

// The token pointer refers into the frame or into the static empty object, so it stays valid until
// its text is copied out at the end.
std::optional<std::string> hello_ack_token(const Json& frame) {
    // Each place is looked at only when the ones before it hold nothing, so a malformed auth
    // behind a token that was already found does not matter.
    const Json& p = as_record(json::member(frame, "payload"), "payload");
    const Json* token = json::member(p, "session_token");
    if (json::is_empty(token)) token = json::member(frame, "session_token");
    if (json::is_empty(token)) {
        // Going through as_record means an absent auth just yields no token, with no null pointer
        // to follow.
        token = json::member(as_record(json::member(p, "auth"), "payload auth"), "session_token");
    }
    if (json::is_empty(token)) {
        token = json::member(as_record(json::member(frame, "auth"), "auth"), "session_token");
    }
    if (json::is_empty(token)) return std::nullopt;
    // The text form also accepts a token that was not sent as a string.
    return json::text_form(*token);
}

HelloAckVerdict hello_ack_verdict(const Json& frame) {
    const Json& p = as_record(json::member(frame, "payload"), "payload");
    const Json* auth = json::member(frame, "auth");
    // The frame's own auth comes first here, whereas hello_ack_token looks into the payload's auth
    // first. Only the one chosen is tested below.
    if (json::is_empty(auth)) auth = json::member(p, "auth");

    // Tested in this order, each only when every earlier one failed.
    const bool authorized =
        json::is_exactly_true(json::member(frame, "auth_ok")) ||
        json::is_exactly_true(json::member(p, "auth_ok")) ||
        json::is_exactly_true(json::member(frame, "ok")) ||
        json::is_exactly_true(json::member(p, "ok")) ||
        json::is_exactly_true(json::member(as_record(auth, "auth"), "ok")) ||
        json::is_exactly_true(json::member(as_record(auth, "auth"), "authorized")) ||
        json::is_exactly_true(json::member(p, "authorized")) ||
        status_is_ok(json::member(p, "status"));
    // Without one exact true flag or an OK status the answer is a denial, so a frame that says
    // nothing about authorization is denied too.
    if (!authorized) return {HelloAckOutcome::Denied, Json::object()};

    const Json* caps = json::first_non_empty(p, {"caps", "capabilities"});
    if (json::is_empty(caps)) caps = json::member(frame, "caps");
    // Starts as Accepted with its own copy of the capabilities, so the verdict can outlive the
    // frame. The test below can only change the outcome to KillSwitch.
    HelloAckVerdict verdict{HelloAckOutcome::Accepted,
                            json::is_empty(caps) ? Json::object() : *caps};
    try {
        if (kill_switch_on(verdict.caps)) verdict.outcome = HelloAckOutcome::KillSwitch;
    } catch (const std::exception&) {
        // Capabilities the test cannot read switch nothing off.
    }
    return verdict;
}

// Each case assigns all three fields, so nothing of an earlier handshake remains. A new outcome
// needs its own case here, as there is no default.
void apply_hello_ack(SessionFlags& flags, const HelloAckVerdict& verdict) {
    switch (verdict.outcome) {
        case HelloAckOutcome::Denied:
            flags.hello_acked = false;
            flags.server_auth_ok = false;
            flags.server_caps = Json::object();
            break;
        case HelloAckOutcome::KillSwitch:
            flags.server_caps = verdict.caps;
            flags.hello_acked = false;
            flags.server_auth_ok = false;
            break;
        case HelloAckOutcome::Accepted:
            flags.server_auth_ok = true;
            flags.server_caps = verdict.caps;
            flags.hello_acked = true;
            break;
    }
}

// The views in the result point to string literals and so never dangle. QT_TRANSLATE_NOOP only
// marks a text for translation and leaves it in English; the log line is not marked.
std::optional<HelloAckRefusal> hello_ack_refusal(HelloAckOutcome outcome) {
    switch (outcome) {
        case HelloAckOutcome::Denied:
            return HelloAckRefusal{
                "hello_ack_denied (server_authoritative) - missing/false auth flags",
                QT_TRANSLATE_NOOP("Notice", "Authentication denied"),
                QT_TRANSLATE_NOOP(
                    "Notice",
                    "The HUB refused the authentication (account_key invalid or not authorized).")};
        case HelloAckOutcome::KillSwitch:
            return HelloAckRefusal{
                "server_kill_switch_active", QT_TRANSLATE_NOOP("Notice", "Disabled"),
                QT_TRANSLATE_NOOP("Notice",
                                  "The server disabled this instance (kill switch active).")};
        case HelloAckOutcome::Accepted:
            break;
    }
    return std::nullopt;
}

std::string hello_sent_line(bool sent) {
    return sent ? "hello_sent ok=True" : "hello_sent ok=False";
}

}  // namespace copier::engine
