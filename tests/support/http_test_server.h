#pragma once
// A small HTTP server on 127.0.0.1 (cpp-httplib) for tests of HTTP clients: register handlers,
// start it on a free port, point the client at url(...). Handlers run on the server's threads.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace copier::testutil {

class HttpTestServer {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::string user_agent;
    };

    HttpTestServer() = default;
    // Releases stalled handlers, stops the server and joins its thread.
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Register handlers here before start().
    httplib::Server& server() { return server_; }

    // Binds a free loopback port and serves on a thread of its own; returns once accepting.
    void start();

    int port() const { return port_; }
    // "http://127.0.0.1:{port}{path}"
    std::string url(std::string_view path) const;

    // For handlers that play a peer which stops sending: blocks until the server stops, or
    // `limit` has passed.
    void stall(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Requests received so far, oldest first.
    std::vector<Request> requests() const;

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::vector<Request> requests_;
};

}  // namespace copier::testutil
