/*
 * Serves one client with up to three threads. The reader takes frames until the stream ends or
 * fails, answers HELLO and starts the player at most once; the pinger sends on its period; the
 * player walks the script. They share one socket, where send_m_ keeps frames whole, and the
 * closed_ flag under m_, which pause() watches, so whichever thread calls close() ends the waits
 * of the others. The owner calls start() first and join() last, after close().
 */
#include "hub_connection.h"

#include <chrono>
#include <iostream>

#include "core/utils.h"
#include "transport/frame_codec.h"

namespace demo_hub {

namespace {

std::string upper_event(const Json& frame) {
    const Json* event = copier::json::member(frame, "event");
    if (!event || !event->is_string()) return {};
    std::string text = event->get<std::string>();
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

Json hello_ack(bool accepted) {
    Json ack = Json::object();
    ack["version"] = 2;
    ack["event"] = "HELLO_ACK";
    ack["ts"] = copier::utils::utc_iso();
    ack["msg_id"] = copier::utils::uuid4();
    ack["auth_ok"] = accepted;
    if (accepted) {
        ack["payload"] =
            Json{{"session_token", new_session_token()}, {"caps", Json{{"allow_run", true}}}};
    } else {
        ack["payload"] = Json{{"reason", "unknown account key"}};
    }
    return ack;
}

Json ping() {
    Json frame = Json::object();
    frame["version"] = 2;
    frame["event"] = "PING";
    frame["ts"] = copier::utils::utc_iso();
    return frame;
}

std::string shown(const Json& frame) {
    return copier::json::dump_compact(masked(frame));
}

}  // namespace

void Console::line(const std::string& text) {
    std::lock_guard g(m_);
    std::cout << text << '\n' << std::flush;
}

HubConnection::HubConnection(copier::transport::SocketPtr sock, const HubSettings& settings,
                             Console& console)
    : sock_(std::move(sock)),
      settings_(settings),
      console_(console),
      peer_(copier::transport::peer_name(sock_->fd())) {}

void HubConnection::start() {
    reader_ = std::thread([this] { read_loop(); });
    pinger_ = std::thread([this] { ping_loop(); });
}

void HubConnection::close() {
    {
        std::lock_guard g(m_);
        if (closed_) return;
        closed_ = true;
    }
    cv_.notify_all();
    sock_->shutdown();
}

bool HubConnection::finished() const {
    std::lock_guard g(m_);
    return finished_;
}

// The reader is joined first because it alone assigns player_, so the handle is final once it has
// ended. The handle is moved out under m_ but joined without the lock, since the player itself
// needs m_ in pause().
void HubConnection::join() {
    if (reader_.joinable()) reader_.join();
    if (pinger_.joinable()) pinger_.join();
    std::thread player;
    {
        std::lock_guard g(m_);
        player = std::move(player_);
    }
    if (player.joinable()) player.join();
}

void HubConnection::read_loop() {
    std::string reason = "client closed";
    try {
        while (auto frame = copier::transport::recv_frame_or_eof(sock_->fd())) {
            console_.line("recv " + peer_ + " " + shown(*frame));
            handle(*frame);
        }
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown failure";
    }
    // Closing before finished_ is set releases pause() in the other two threads, so an owner that
    // acts on finished() does not sit out a long delay or PING period in join().
    close();
    console_.line("closed " + peer_ + ": " + reason);
    std::lock_guard g(m_);
    finished_ = true;
}

void HubConnection::handle(const Json& frame) {
    if (upper_event(frame) != "HELLO") return;  // heartbeats and the rest need no answer
    const bool accepted = settings_.keys.accepts(hello_account_key(frame));
    if (!send(hello_ack(accepted)) || !accepted) return;
    std::lock_guard g(m_);
    // A repeated HELLO is acknowledged again but starts no second replay, and once closed_ is set
    // no player starts at all.
    if (closed_ || script_started_) return;
    script_started_ = true;
    player_ = std::thread([this] { play_script(); });
}

bool HubConnection::send(const Json& frame) {
    std::lock_guard g(send_m_);
    try {
        copier::transport::write_frame(sock_->fd(), frame);
        console_.line("sent " + peer_ + " " + shown(frame));
        return true;
    } catch (const std::exception& e) {
        console_.line("send failed " + peer_ + ": " + e.what());
        // close() takes m_ while send_m_ is held; no method takes the two in the opposite order,
        // which could deadlock.
        close();
        return false;
    }
}

bool HubConnection::pause(std::int64_t ms) {
    std::unique_lock g(m_);
    // wait_for returns the predicate's value, so closed_ comes back inverted; a delay of 0 still
    // looks at it.
    return !cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return closed_; });
}

void HubConnection::ping_loop() {
    if (settings_.ping_ms <= 0) return;
    while (pause(settings_.ping_ms)) {
        if (!send(ping())) return;
    }
}

void HubConnection::play_script() {
    for (const ScriptStep& step : settings_.script) {
        if (!pause(step.delay_ms) || !send(step.frame)) return;
    }
    console_.line("script done " + peer_);
}

}  // namespace demo_hub
