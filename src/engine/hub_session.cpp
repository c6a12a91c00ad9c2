#include "engine/hub_session.h"

#include <utility>

#include "core/errors.h"
#include "core/utils.h"
#include "engine/hello.h"
#include "engine/text_values.h"
#include "engine/user_text.h"
#include "transport/client_tcp.h"

namespace copier::engine {

using json::Json;

namespace {

constexpr std::string_view ACCOUNT_KEY_REQUIRED_TITLE =
    QT_TRANSLATE_NOOP("Notice", "Account Key required");
constexpr std::string_view ACCOUNT_KEY_REQUIRED_TEXT =
    QT_TRANSLATE_NOOP("Notice", "Load a valid Account Key to authenticate with the HUB.");

}  // namespace

HubSession::HubSession(EngineContext& ctx, Rules& rules, Trades& trades,
                       const TerminalLink& terminal, std::string session_id)
    : ctx_(ctx),
      rules_(rules),
      trades_(trades),
      terminal_(terminal),
      session_id_(std::move(session_id)) {}

HubSession::~HubSession() = default;

void HubSession::connect() {
    const Settings& settings = ctx_.settings;
    // A rules file fixed by hand applies at the latest here.
    rules_.check_file(true);
    if (client_ && client_->is_connected()) {
        ctx_.log->info("hub_already_connected");
        return;
    }
    const std::string account_key(utils::trim(settings.hub_account_key));
    if (account_key.empty()) {
        ctx_.notice(Notice::Kind::Error, std::string(ACCOUNT_KEY_REQUIRED_TITLE),
                    std::string(ACCOUNT_KEY_REQUIRED_TEXT));
        return;
    }
    // An address that cannot work, or values no copy could be made with, are refused here,
    // once, rather than dialled again forever.
    if (ctx_.refused_by_settings(SettingsUse::ConnectHub)) return;
    const std::string host = ctx_.values.hub_host();
    const int port = ctx_.values.hub_port();
    if (client_) {
        // A client that is dialling again: its queued frames belong to no session.
        disconnect("reconnect");
    }

    transport::ClientConfig cfg;
    cfg.host = host;
    cfg.port = port;
    cfg.reconnect = true;
    cfg.heartbeat_interval_s = 10.0;
    cfg.heartbeat_timeout_s = 30.0;

    static std::atomic<std::uint64_t> next_connection{0};
    const std::uint64_t connection = ++next_connection;
    auto current = std::make_shared<std::atomic<bool>>(true);
    // The receive thread waits for room in the inbox, which holds a flooding hub back; a client
    // let go stops waiting.
    auto on_message = [inbox = ctx_.inbox, connection, current](Json frame) {
        inbox->put_frame(connection, std::move(frame), [&current] { return current->load(); });
    };
    auto on_status = [inbox = ctx_.inbox, connection, current](const std::string& status) {
        if (!current->load()) return;
        inbox->put_status(connection, status);
    };
    // The wait before the next dial and why the last one ended, for the chip and status line.
    // Like the other handlers it touches only the shared inbox; the session is used only by the
    // command, which runs on the engine thread (a closed inbox refuses it).
    cfg.on_retry = [this, inbox = ctx_.inbox, connection, current](double wait_s,
                                                                   const std::string& error) {
        if (!current->load()) return;
        const auto at = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(wait_s));
        inbox->put_command([this, connection, at, error] {
            if (connection == connection_) link_.on_retry(at, error);
        });
    };
    {
        std::lock_guard lock(mutex_);
        client_current_ = current;
        connection_ = connection;
    }
    link_.start();
    rules_.new_hub_connection();
    client_ = std::make_unique<transport::TCPClient>(cfg, on_message, on_status, ctx_.log);
    try {
        client_->set_source("SLAVE");
    } catch (...) {
    }
    client_->connect();
}

void HubSession::stop_at_press() {
    std::lock_guard lock(mutex_);
    if (client_current_) client_current_->store(false);
    if (connection_ != 0) {
        std::lock_guard dropped(dropped_at_stop_mutex_);
        ctx_.inbox->drop_connection(connection_, &dropped_at_stop_);
    }
}

void HubSession::disconnect(std::string_view reason) {
    if (client_) {
        try {
            client_current_->store(false);
            client_->stop();
        } catch (...) {
        }
        // What it had queued, and what the run being handled took of it behind this item (a
        // refusing HELLO_ACK's run also holds the frames the hub sent after it).
        std::vector<InboxItem> frames;
        {
            std::lock_guard lock(dropped_at_stop_mutex_);
            frames.swap(dropped_at_stop_);
        }
        ctx_.inbox->drop_connection(connection_, &frames);
        ctx_.run.drop_after_current(connection_, &frames);
        if (!frames.empty()) {
            ctx_.log->warning("hub_frames_dropped count=" + std::to_string(frames.size()) +
                              " reason=" + std::string(reason));
        }
        trades_.record_dropped_frames(frames, "dropped_" + std::string(reason));
    }
    client_.reset();
    {
        std::lock_guard lock(mutex_);
        connection_ = 0;
    }
    flags_.clear_connection();
    link_.stop();
}

void HubSession::handle_status(std::uint64_t connection, const std::string& status) {
    if (connection != connection_) return;  // a client let go
    link_.on_status(status);
    const HubStatusEffect effect = hub_status_effect(status);
    if (!effect.resets_session) return;
    apply_hub_status(flags_, effect);
    if (effect.send_hello) send_hello();
}

void HubSession::handle_frame(std::uint64_t connection, const Json& msg, WallTime received) {
    if (connection != connection_) return;  // a client let go
    const GateState gates{ctx_.settings.execution_enabled, flags_.server_auth_ok,
                          flags_.hello_acked, terminal_.attached()};
    const FrameDispatch d = dispatch_frame(msg, gates, [] { return utils::utc_iso(); });
    const Route trade_route = route_for(d.event);
    if (d.live_line) {
        live_events_.push(*d.live_line);
        // A trade event is listed by its record, which carries its outcome.
        if (!is_trade_route(trade_route)) ctx_.view.add_live_line(*d.live_line);
    }
    if (d.debug_line) ctx_.log->debug(*d.debug_line);

    // The hub's clock, for the age of its signals: PING is otherwise ignored.
    if (d.event == "HELLO_ACK" || d.event == "PING") {
        rules_.observe_hub_clock(msg, received);
    } else if (is_trade_route(trade_route)) {
        rules_.observe_trade_stamp(msg, received, d.event);
    }

    if (d.route == Route::HelloAck) {
        evaluate_hello_ack(msg);
    } else if (is_trade_route(trade_route)) {
        SignalRecord record = read_signal(msg, d.event, trade_route, received);
        record.id = trades_.signals().next_id();
        if (d.route == Route::Dropped) {
            // A trade event a gate stopped is a signal the trader did not get: say so above
            // the debug level.
            record.result = SignalResult::NotCopied;
            record.reason = std::string(failed_gate(gates));
            ctx_.log->warning(signal_not_copied_line(record));
            trades_.signals().finish(std::move(record));
        } else {
            trades_.handle_trade(msg, std::move(record));
        }
    }
}

void HubSession::send_hello() {
    if (!client_) return;
    // The records the worker read last: HELLO never waits for the terminal.
    const bool attached = terminal_.attached();
    const Json account = attached ? terminal_.account_record() : Json::object();
    const Json terminal = attached ? terminal_.terminal_record() : Json::object();
    Json hello = build_hello(ctx_.settings.hub_account_key, session_id_, account, terminal,
                             HelloStamp::now());
    const bool sent = client_->send(hello);
    ctx_.log->info(hello_sent_line(sent));
}

void HubSession::evaluate_hello_ack(const Json& msg) {
    // The token is kept before the verdict, also when the rest of the frame is refused.
    if (std::optional<std::string> token = hello_ack_token(msg)) {
        flags_.session_token = token;
        try {
            if (client_) client_->set_session_token(token);
        } catch (...) {
        }
        ctx_.log->info(HELLO_ACK_TOKEN_RECEIVED);
    } else {
        ctx_.log->warning(HELLO_ACK_TOKEN_MISSING);
    }

    const HelloAckVerdict verdict = hello_ack_verdict(msg);
    apply_hello_ack(flags_, verdict);
    if (std::optional<HelloAckRefusal> refusal = hello_ack_refusal(verdict.outcome)) {
        ctx_.log->error(refusal->log_line);
        ctx_.notice(Notice::Kind::Error, std::string(refusal->dialog_title),
                    std::string(refusal->dialog_text));
        disconnect("hello_ack_refused");
        // Red until the user presses Connect HUB or Stop HUB: dialling again would only be
        // refused again.
        link_.reject(std::string(refusal->dialog_text));
        return;
    }
    ctx_.log->info(HELLO_ACK_ACCEPTED);
}

}  // namespace copier::engine
