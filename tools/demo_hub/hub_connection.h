#pragma once
// One client of the demo hub: reads its frames, answers HELLO, sends PING on a period and, after
// an accepted HELLO, replays the script.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub_keys.h"
#include "hub_script.h"
#include "transport/socket_io.h"

namespace demo_hub {

// Whole lines on standard output, never interleaved between threads.
class Console {
  public:
    void line(const std::string& text);

  private:
    std::mutex m_;
};

struct HubSettings {
    AccountKeys keys;
    std::vector<ScriptStep> script;
    std::int64_t ping_ms = 5000;  // 0: no PING
};

class HubConnection {
  public:
    HubConnection(copier::transport::SocketPtr sock, const HubSettings& settings, Console& console);
    HubConnection(const HubConnection&) = delete;
    HubConnection& operator=(const HubConnection&) = delete;

    // Starts the reader and the PING threads.
    void start();
    // Ends the connection: the socket is shut down and every wait of its threads ends at once.
    void close();
    // True once the reader has ended (the client left or the connection failed).
    bool finished() const;
    // Waits for the connection's threads; call after close(), from the owner's thread.
    void join();

    const std::string& peer() const { return peer_; }

  private:
    void read_loop();
    void ping_loop();
    void play_script();
    void handle(const Json& frame);
    bool send(const Json& frame);
    // Sleeps, ending early when the connection closes; false when it did.
    bool pause(std::int64_t ms);

    copier::transport::SocketPtr sock_;
    const HubSettings& settings_;
    Console& console_;
    const std::string peer_;

    std::mutex send_m_;  // one whole frame (and its printed line) at a time
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool closed_ = false;
    bool finished_ = false;
    bool script_started_ = false;
    std::thread reader_;
    std::thread pinger_;
    std::thread player_;  // started by the reader under m_
};

}  // namespace demo_hub
