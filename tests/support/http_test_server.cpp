/*
 * Serves HTTP on a thread of its own and logs each request for the test to read meanwhile.
 * Handlers are registered first, then start binds, launches the accept loop and waits for it; the
 * destructor releases stalled handlers before it stops and joins. One mutex guards the log and the
 * stop flag.
 */
#include "support/http_test_server.h"

#include <stdexcept>

namespace copier::testutil {

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

void HttpTestServer::start() {
    // Recorded on arrival, before any handler answers, so a client that has its answer
    // always finds its request here.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, req.get_header_value("User-Agent")});
        // Unhandled lets the request go on to the registered handlers.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Binding before the thread starts makes the port known to url() by the time start returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only works once the accept loop runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("test HTTP server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string HttpTestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpTestServer::stall(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Waiting gives up the mutex, so other requests are still logged; the predicate makes a stall
    // begun after stopping return at once.
    stopping_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace copier::testutil
