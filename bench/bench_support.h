#pragma once
// What the benchmarks share without Qt: timing helpers, a fresh data folder, OPENs whose stop-loss
// tells which frame a terminal request came from, and a loopback hub for one client. Only the
// transport layer's long-standing calls are used, so that bench/latency-compare.sh can build a
// bench against an earlier revision as well.

#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/json.h"
#include "transport/frame_codec.h"
#include "transport/socket_io.h"

namespace copier::bench {

using json::Json;
using SteadyClock = std::chrono::steady_clock;

inline double ms_between(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The p-th percentile (0..100) by nearest rank; 0 for no samples.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * v.size()));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// An OPEN whose stop-loss encodes `index` (1.0 + index * 0.00001), so that the request the
// terminal receives tells which frame it came from.
inline Json indexed_open(long index) {
    return Json{{"version", 2},
                {"event", "OPEN"},
                {"ts", "2024-01-31T09:05:00Z"},
                {"payload",
                 {{"ticket", 1'000'000 + index},
                  {"symbol", "EURUSD"},
                  {"side", "BUY"},
                  {"volume", 0.01},
                  {"sl", 1.0 + static_cast<double>(index) * 0.00001}}}};
}

// A fresh data root (APPDATA) for the copier's files, removed at the end.
class DataRoot {
  public:
    DataRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "copier-bench-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        setenv("APPDATA", path_.c_str(), 1);
    }
    ~DataRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The frame index a request's stop-loss encodes.
inline long index_of_request(const Json& request) {
    return std::lround((request.at("sl").get<double>() - 1.0) / 0.00001);
}

// A hub on 127.0.0.1 for one client: answers the HELLO with an authorized HELLO_ACK, sends PING
// every 5 seconds and writes frames for the benchmark, one writer at a time. The client's own
// frames (heartbeats) are never read: the socket buffer holds them.
class BenchHub {
  public:
    BenchHub() : listener_(transport::listen_tcp("127.0.0.1", 0)) {}
    ~BenchHub() {
        {
            std::lock_guard g(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (pinger_.joinable()) pinger_.join();
        if (conn_) conn_->shutdown();
    }

    int port() const { return transport::local_port(listener_->fd()); }

    // After the client's Connect HUB: takes its connection.
    void accept_client() {
        conn_ = transport::accept_tcp(*listener_);
        transport::set_socket_timeout(conn_->fd(), 60.0);
    }
    // Reads the HELLO, accepts the session and starts the PINGs.
    void answer_hello() {
        const auto hello = transport::recv_frame_or_eof(conn_->fd());
        if (!hello || hello->value("event", "") != "HELLO") throw std::runtime_error("no HELLO");
        send(Json{{"version", 2},
                  {"event", "HELLO_ACK"},
                  {"auth_ok", true},
                  {"payload", {{"session_token", "bench-token"}}}});
        pinger_ = std::thread([this] { ping_loop(); });
    }

    // Writes one frame; answers the steady time just before the write.
    SteadyClock::time_point send(const Json& frame) {
        const std::string encoded = transport::encode_frame(frame);
        std::lock_guard g(send_m_);
        const auto at = SteadyClock::now();
        write_all(encoded);
        return at;
    }

    // Writes many encoded frames with one write.
    void send_all(const std::string& encoded) {
        std::lock_guard g(send_m_);
        write_all(encoded);
    }

    // Shuts the connection down, ending a write that TCP holds back (no lock: that write holds
    // the sending one).
    void cut() {
        if (conn_) conn_->shutdown();
    }

  private:
    void write_all(const std::string& encoded) {
        std::size_t done = 0;
        while (done < encoded.size()) {
            const ssize_t n =
                ::send(conn_->fd(), encoded.data() + done, encoded.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("hub write failed");
            done += static_cast<std::size_t>(n);
        }
    }

    void ping_loop() {
        std::unique_lock g(m_);
        while (!cv_.wait_for(g, std::chrono::seconds(5), [&] { return stopping_; })) {
            g.unlock();
            try {
                send(Json{{"version", 2}, {"event", "PING"}});
            } catch (...) {
                return;  // the client closed the connection
            }
            g.lock();
        }
    }

    transport::SocketPtr listener_;
    transport::SocketPtr conn_;
    std::mutex send_m_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread pinger_;
};

}  // namespace copier::bench
