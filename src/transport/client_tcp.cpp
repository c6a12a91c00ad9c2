#include "transport/client_tcp.h"

#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "core/thread_guard.h"
#include "core/utils.h"
#include "transport/frame_codec.h"
#include "transport/name_resolver.h"
#include "transport/socket_io.h"

namespace copier::transport {

// Everything the client's threads touch. The threads are detached and each holds this state by
// shared_ptr, so neither the TCPClient object nor the process has to wait for them, and a thread
// that outlives its TCPClient still works on live memory.
//
// Locks: `lock` (the send lock) guards `sock` and each whole frame write; `m` guards the flags,
// the names and `live`. `m` may be taken while `lock` is held, never the other way round.
struct TCPClient::State {
    State(ClientConfig c, FrameHandler msg, StatusHandler st, logging::LoggerPtr l)
        : cfg(std::move(c)),
          on_message(std::move(msg)),
          on_status(std::move(st)),
          log(std::move(l)) {}

    const ClientConfig cfg;
    const FrameHandler on_message;
    const StatusHandler on_status;
    const logging::LoggerPtr log;

    std::mutex lock;
    SocketPtr sock;  // the current socket, written only while `lock` is held

    mutable std::mutex m;
    std::condition_variable wake;  // stop() cuts the back-off and heartbeat waits short
    bool stop = false;
    bool connected = false;
    bool rx_running = false;
    bool hb_running = false;
    std::uint64_t connect_calls = 0;
    // The same socket as `sock`, reachable without the send lock, so that stop() and the
    // silence watch can cut a connection even while a write holds that lock.
    SocketPtr live;
    std::optional<std::string> session_token;
    std::optional<std::string> source;
    std::atomic<double> last_rx_ts{0.0};
    // Where the silence watch starts counting: the dial, then each return of the receive thread
    // to its read. While a frame is being handed over it is HANDING_OVER: a handler that waits
    // (for room in a bounded queue) is holding the hub back, and that time is not the hub's
    // silence.
    static constexpr double HANDING_OVER = std::numeric_limits<double>::infinity();
    std::atomic<double> silence_from{0.0};

    bool stop_requested() const {
        std::lock_guard g(m);
        return stop;
    }

    // Reads the stop flag and, in the same breath, how many connect() calls have been made; a
    // receive thread that leaves compares the count again at its very end (see run_receive).
    bool keep_going(std::uint64_t& seen_connects) const {
        std::lock_guard g(m);
        seen_connects = connect_calls;
        return !stop;
    }

    void set_connected(bool on) {
        std::lock_guard g(m);
        connected = on;
    }

    bool is_connected() const {
        std::lock_guard g(m);
        return connected;
    }

    // True when the wait ended because a stop was requested.
    bool wait_unless_stopped(double seconds) {
        std::unique_lock g(m);
        const auto span = std::chrono::duration<double>(std::max(seconds, 0.0));
        return wake.wait_for(g, span, [this] { return stop; });
    }

    void status(const char* text) {
        if (!on_status) return;
        try {
            on_status(text);
        } catch (...) {
            // A failing status callback must not disturb the connection loop.
        }
    }

    void deliver(Json frame) {
        try {
            on_message(std::move(frame));
        } catch (...) {
            log->exception("on_message_failed", std::current_exception());
        }
    }

    void store_socket(const SocketPtr& fresh) {
        std::lock_guard g(lock);
        sock = fresh;
        std::lock_guard gm(m);
        live = fresh;
    }

    // Shuts the current socket down, which wakes a read or write blocked on it, and forgets it.
    // Never waits for the send lock: when a write holds it, that write fails on the shut socket
    // and clears `sock` itself. The descriptor is closed once its last holder lets go.
    void close_socket() {
        SocketPtr current;
        {
            std::lock_guard g(m);
            current = std::move(live);
            live.reset();
        }
        if (current) current->shutdown();
        std::unique_lock g(lock, std::try_to_lock);
        if (g.owns_lock()) sock.reset();
    }

    bool send(Json& frame) {
        try {
            std::optional<std::string> token, src;
            {
                std::lock_guard g(m);
                token = session_token;
                src = source;
            }
            TCPClient::stamp(frame, token, src);
        } catch (...) {
            // A frame that cannot be stamped (an `event` that is not text) goes out as it is.
        }

        std::lock_guard g(lock);
        if (!sock || !is_connected()) return false;
        try {
            write_frame(sock->fd(), frame);
            return true;
        } catch (...) {
            log->exception("tcp_send_failed", std::current_exception());
            // Part of the frame may be on the wire: the stream cannot go on. Close while still
            // holding the send lock; the receive thread's read fails and it dials again.
            set_connected(false);
            sock->shutdown();
            {
                std::lock_guard gm(m);
                if (live == sock) live.reset();
            }
            sock.reset();
            return false;
        }
    }
};

namespace {

using State = TCPClient::State;

std::string error_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Starts a detached thread, named by its creator so the name is in place when connect()
// returns.
// Its body runs through run_guarded, so a failure that escapes reaches the process-wide thread
// handler ("thread_exception:") and only this thread ends.
template <typename Body>
void start_detached(const char* name, Body body) {
#ifdef _WIN32
    // Windows names a thread from inside it (a description of the current thread).
    std::thread([name, body = std::move(body)]() mutable {
        threads::run_guarded(name, body);
    }).detach();
#else
    std::thread thread([body = std::move(body)]() mutable { threads::run_guarded({}, body); });
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
#endif
}

// The name look-up and the connect share one time-out, and a stop ends the look-up's wait at
// once (the look-up itself may go on, on its own thread).
SocketPtr dial(const State& s) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const std::string address =
        resolve_host(s.cfg.host, s.cfg.socket_timeout_s, [&s] { return !s.stop_requested(); });
    const double spent = std::chrono::duration<double>(Clock::now() - started).count();
    // Never below a millisecond: the dial must still be given a chance to fail on its own.
    const double left = std::max(s.cfg.socket_timeout_s - spent, 0.001);
    SocketPtr sock = dial_tcp(address, s.cfg.port, left);
    // Reads and writes keep the whole time-out, not what the dial left of it.
    set_socket_timeout(sock->fd(), s.cfg.socket_timeout_s);
    return sock;
}

// Dial, read, back off, dial again. Returns the connect() count seen when it decided to leave.
std::uint64_t connection_loop(State& s) {
    const ClientConfig& cfg = s.cfg;
    double backoff = cfg.reconnect_min_s;
    std::uint64_t seen = 0;
    while (s.keep_going(seen)) {
        try {
            s.status("connecting");
            SocketPtr sock = dial(s);
            s.store_socket(sock);
            const double dialled = utils::now_seconds();
            s.last_rx_ts.store(dialled);
            s.silence_from.store(dialled);
            s.set_connected(true);
            s.status("connected");
            backoff = cfg.reconnect_min_s;
            while (s.keep_going(seen)) {
                Json frame = read_frame(sock->fd());
                s.last_rx_ts.store(utils::now_seconds());
                s.silence_from.store(State::HANDING_OVER);
                s.deliver(std::move(frame));
                s.silence_from.store(utils::now_seconds());
            }
            return seen;  // stopped while connected, without a failure
        } catch (...) {
            const std::string error = error_text(std::current_exception());
            if (!s.stop_requested()) s.log->warning("tcp_disconnected: " + error);
            s.set_connected(false);
            s.status("disconnected");
            s.close_socket();
            const bool go_on = s.keep_going(seen);
            if (!cfg.reconnect || !go_on) return seen;
            if (cfg.on_retry) {
                try {
                    cfg.on_retry(backoff, error);
                } catch (...) {
                    // Like a status callback: it never disturbs the connection loop.
                }
            }
            s.wait_unless_stopped(backoff);
            backoff = TCPClient::next_backoff(backoff, cfg.reconnect_max_s);
        }
    }
    return seen;
}

void run_receive(const std::shared_ptr<State>& s) {
    for (;;) {
        try {
            const std::uint64_t seen = connection_loop(*s);
            s->set_connected(false);
            s->status("stopped");
            s->close_socket();
            std::lock_guard g(s->m);
            // A connect() that arrived after this thread decided to leave found it still
            // running and started nothing: honour it here instead of dropping it.
            if (!s->stop && s->connect_calls != seen) continue;
            s->rx_running = false;
            return;
        } catch (...) {
            // Only a fault of this code lands here; log it and leave the client stopped.
            try {
                s->log->exception("thread_exception: tcpclient-rx", std::current_exception());
            } catch (...) {
            }
            std::lock_guard g(s->m);
            s->connected = false;
            s->rx_running = false;
            return;
        }
    }
}

void run_heartbeat(const std::shared_ptr<State>& s) {
    const double period = TCPClient::heartbeat_period(s->cfg.heartbeat_interval_s);
    try {
        for (;;) {
            s->wait_unless_stopped(period);
            {
                std::lock_guard g(s->m);
                if (s->stop) {
                    s->hb_running = false;
                    return;
                }
                if (!s->connected) continue;
            }
            const double from = s->silence_from.load();
            if (from != 0.0 && TCPClient::silence_expired(utils::now_seconds(), from,
                                                          s->cfg.heartbeat_timeout_s)) {
                s->log->warning("tcp_heartbeat_timeout forcing_reconnect");
                s->set_connected(false);
                s->close_socket();
                continue;
            }
            Json beat = TCPClient::heartbeat_frame();
            s->send(beat);
        }
    } catch (...) {
        try {
            s->log->exception("thread_exception: tcpclient-hb", std::current_exception());
        } catch (...) {
        }
        std::lock_guard g(s->m);
        s->hb_running = false;
    }
}

std::string ascii_upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    });
    return text;
}

}  // namespace

TCPClient::TCPClient(ClientConfig cfg, FrameHandler on_message, StatusHandler on_status,
                     logging::LoggerPtr log) {
    if (!on_message) throw ValueError("TCPClient needs an on_message handler");
    if (!log) log = logging::get_logger("tcpclient");
    state_ = std::make_shared<State>(std::move(cfg), std::move(on_message), std::move(on_status),
                                     std::move(log));
}

TCPClient::~TCPClient() {
    stop();
}

const ClientConfig& TCPClient::cfg() const {
    return state_->cfg;
}

void TCPClient::connect() {
    const std::shared_ptr<State> s = state_;
    bool start_rx = false;
    bool start_hb = false;
    {
        std::lock_guard g(s->m);
        s->stop = false;
        ++s->connect_calls;
        // A receive thread still running keeps going. The heartbeat thread is started again
        // when an earlier stop already ended it, so that a client restarted in this way is
        // never left without heartbeats and silence watch.
        if (!s->rx_running) start_rx = s->rx_running = true;
        if (!s->hb_running) start_hb = s->hb_running = true;
    }
    if (start_rx) {
        try {
            start_detached("tcpclient-rx", [s] { run_receive(s); });
        } catch (...) {
            std::lock_guard g(s->m);
            s->rx_running = false;
            if (start_hb) s->hb_running = false;
            throw;
        }
    }
    if (start_hb) {
        try {
            start_detached("tcpclient-hb", [s] { run_heartbeat(s); });
        } catch (...) {
            std::lock_guard g(s->m);
            s->hb_running = false;
            throw;
        }
    }
}

void TCPClient::stop() {
    if (!state_) return;
    {
        std::lock_guard g(state_->m);
        state_->stop = true;
        state_->connected = false;
    }
    state_->wake.notify_all();
    state_->close_socket();
}

bool TCPClient::is_connected() const {
    return state_->is_connected();
}

bool TCPClient::send(Json& frame) {
    return state_->send(frame);
}

void TCPClient::set_session_token(std::optional<std::string> token) {
    std::lock_guard g(state_->m);
    state_->session_token = std::move(token);
}

std::optional<std::string> TCPClient::session_token() const {
    std::lock_guard g(state_->m);
    return state_->session_token;
}

void TCPClient::set_source(std::optional<std::string> source) {
    std::lock_guard g(state_->m);
    state_->source = std::move(source);
}

std::optional<std::string> TCPClient::source() const {
    std::lock_guard g(state_->m);
    return state_->source;
}

double TCPClient::last_rx_ts() const {
    return state_->last_rx_ts.load();
}

double TCPClient::heartbeat_period(double interval_s) {
    return std::max(1.0, interval_s);
}

double TCPClient::next_backoff(double current_s, double max_s) {
    return std::min(max_s, current_s * 1.5);
}

bool TCPClient::silence_expired(double now_s, double last_rx_s, double timeout_s) {
    return now_s - last_rx_s > timeout_s;
}

Json TCPClient::heartbeat_frame() {
    Json frame = Json::object();
    frame["version"] = 2;
    frame["event"] = "HEARTBEAT";
    frame["ts"] = utils::utc_iso();
    frame["payload"] = Json{{"client", "SLAVE"}};
    return frame;
}

void TCPClient::stamp(Json& frame, const std::optional<std::string>& session_token,
                      const std::optional<std::string>& source) {
    if (!frame.is_object()) return;
    const Json* event_value = json::member(frame, "event");
    std::string event;
    if (!json::is_empty(event_value)) {
        if (!event_value->is_string()) throw ValueError("frame event is not text");
        event = ascii_upper(event_value->get<std::string>());
    }
    if (event.empty() || event == "HELLO") return;

    if (session_token && !session_token->empty()) {
        if (!frame.contains("session_token")) frame["session_token"] = *session_token;
        auto auth = frame.find("auth");
        if (auth != frame.end() && auth->is_object() && !auth->contains("session_token")) {
            (*auth)["session_token"] = *session_token;
        }
    }
    if (source && !source->empty() && !frame.contains("source")) frame["source"] = *source;
}

}  // namespace copier::transport
