// demo_hub: a reference hub for the copier's follower. Listens on loopback, checks account keys
// in HELLO, answers HELLO_ACK with a session token and capabilities, keeps each connection alive
// with PING and replays a script of trade events to every accepted client.
//
//   demo_hub [--host 127.0.0.1] [--port 5005] [--key KEY]... [--script FILE] [--ping-ms 5000]
//
// The first line printed is "listening HOST:PORT" (with the real port when --port 0).

#include "runtime/stop_signals.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "hub_connection.h"
#include "transport/socket_io.h"
#include "transport/socket_platform.h"

namespace {

using namespace demo_hub;
namespace transport = copier::transport;

// Longest a client may stay silent, and a write may stall, before the hub drops it. Clients send
// a heartbeat every 10 seconds.
constexpr double kClientTimeoutS = 60.0;

// Command-line values after checking, with defaults for options not given. keys starts empty so
// that parse_options() can tell whether a --key came, and adds "demo" only when none did.
struct Options {
    std::string host = "127.0.0.1";
    int port = copier::config::DEFAULT_HUB_PORT;
    std::vector<std::string> keys;
    std::optional<std::string> script_path;
    std::int64_t ping_ms = 5000;
};

constexpr const char* kUsage =
    "usage: demo_hub [--host 127.0.0.1] [--port 5005] [--key KEY]... [--script FILE] "
    "[--ping-ms 5000]\n"
    "  --key      an accepted account key (repeatable; \"demo\" when none is given)\n"
    "  --script   JSON lines {\"delay_ms\": N, \"frame\": {...}} replayed after an accepted "
    "HELLO\n"
    "             (a built-in sample session when absent)\n"
    "  --ping-ms  PING period in milliseconds, 0 for none\n";

// Takes the whole text as one decimal number within low and high, both included, or throws.
// std::stoll stops at the first character it cannot use and reports the place in used: for "50x"
// that is 2 against a size of 3, so the text is refused. A number too large for long long throws
// inside stoll and ends in the same message.
std::int64_t parse_number(const std::string& option, const std::string& text, std::int64_t low,
                          std::int64_t high) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (...) {
        used = 0;
    }
    // When stoll throws, used is 0, which equals the size of an empty text; hence the separate
    // test for empty.
    if (used != text.size() || text.empty() || value < low || value > high) {
        throw std::invalid_argument(option + " needs a number from " + std::to_string(low) +
                                    " to " + std::to_string(high));
    }
    return value;
}

Options parse_options(int argc, char** argv) {
    Options opts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help comes before the check for a following value, as it is the one option that takes
        // none.
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (i + 1 >= argc) throw std::invalid_argument("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--host") {
            opts.host = value;
        } else if (arg == "--port") {
            // The range check comes first, so the narrowing to int loses nothing.
            opts.port = static_cast<int>(parse_number(arg, value, 0, 65535));
        } else if (arg == "--key") {
            if (value.empty()) throw std::invalid_argument("--key needs a non-empty key");
            opts.keys.push_back(value);
        } else if (arg == "--script") {
            opts.script_path = value;
        } else if (arg == "--ping-ms") {
            opts.ping_ms = parse_number(arg, value, 0, 86'400'000);
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    if (opts.keys.empty()) opts.keys.push_back("demo");
    return opts;
}

// Runs the accept loop on the calling thread until a stop is requested, then ends the remaining
// clients. Each connection keeps references to settings and console, so both must outlive clients;
// console is declared before it and is therefore destroyed after it.
int serve(const Options& opts, const HubSettings& settings) {
    Console console;
    const transport::SocketPtr listener = transport::listen_tcp(opts.host, opts.port);
    console.line("listening " + opts.host + ":" +
                 std::to_string(transport::local_port(listener->fd())));
    console.line("keys=" + std::to_string(opts.keys.size()) +
                 " script=" + (opts.script_path ? *opts.script_path : std::string("built-in")) +
                 " steps=" + std::to_string(settings.script.size()) +
                 " ping_ms=" + std::to_string(opts.ping_ms));

    // Held by pointer because the connection's threads capture its address: when the vector grows
    // or erases, only the pointers move and the objects stay where they are.
    std::vector<std::unique_ptr<HubConnection>> clients;
    for (;;) {
        namespace platform = transport::platform;
        platform::WaitEntry waits[2] = {
            {listener->fd(), platform::kReadable},
            {copier::runtime::stop_signal_handle(), platform::kReadable}};
        // The 500 ms limit brings the loop round without any event, so a client that has left is
        // reaped about half a second later at most, even when nobody new connects.
        const int n = platform::wait_sockets(waits, 2, 500);
        // An interrupted wait is no failure: n stays negative, both event tests below are skipped
        // and the loop carries on.
        if (n < 0 && !platform::is_interrupted(platform::last_error())) {
            throw std::runtime_error("waiting for clients failed: " +
                                     platform::error_text(platform::last_error()));
        }
        // The stop request is tested before the listener, so a client that turns up in the same
        // round is no longer accepted.
        if (n > 0 && waits[1].revents != 0) break;
        if (n > 0 && (waits[0].revents & platform::kReadable)) {
            transport::SocketPtr sock;
            try {
                sock = transport::accept_tcp(*listener);
            } catch (const std::exception&) {
                // The caller gave up before the accept; the next round goes on.
            }
            if (sock) {
                try {
                    // Set before start(), so that the time-out already applies to the reader's
                    // first receive.
                    transport::set_socket_timeout(sock->fd(), kClientTimeoutS);
                    auto client = std::make_unique<HubConnection>(sock, settings, console);
                    console.line("accepted " + client->peer());
                    client->start();
                    clients.push_back(std::move(client));
                } catch (const std::exception& e) {
                    console.line(std::string("accept failed: ") + e.what());
                }
            }
        }
        // Reap clients that have left.
        for (auto it = clients.begin(); it != clients.end();) {
            if ((*it)->finished()) {
                (*it)->close();
                (*it)->join();
                // erase() returns the element after the removed one, so the iterator is advanced
                // only in the other branch.
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }

    console.line("stopping");
    // All clients are closed before the first join, so their threads wind down side by side;
    // closing and joining in one loop would keep later clients running while an earlier one is
    // waited for.
    for (auto& client : clients) client->close();
    for (auto& client : clients) client->join();
    console.line("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opts;
    try {
        // A bad command line prints the usage and returns 2; failures from here on, a bad script
        // included, return 1 without it.
        opts = parse_options(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "demo_hub: " << e.what() << "\n" << kUsage;
        return 2;
    }
    try {
        // The script is loaded before serve() opens the listener, so a bad line in it ends the
        // program before a client can connect.
        HubSettings settings{AccountKeys(opts.keys),
                             opts.script_path ? load_script(*opts.script_path) : sample_script(),
                             opts.ping_ms};
        copier::runtime::install_stop_signals();
        return serve(opts, settings);
    } catch (const std::exception& e) {
        std::cerr << "demo_hub: " << e.what() << "\n";
        return 1;
    }
}
