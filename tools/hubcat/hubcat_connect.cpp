#include "hubcat_connect.h"
#include "runtime/stop_signals.h"
#include "runtime/wake_pipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/json.h"
#include "core/logger.h"
#include "transport/client_tcp.h"
#include "transport/socket_platform.h"

namespace copier::hubcat {

namespace {

using copier::json::Json;
using copier::transport::ClientConfig;
using copier::transport::TCPClient;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: hubcat HOST PORT [--token TOKEN] [--source TEXT] [--no-reconnect] [--exit-on-eof]\n"
    "  prints each frame received as one JSON line and each status as '# status ...';\n"
    "  sends each JSON line read from standard input as a frame\n";

// How long the end of the program waits for the client's "stopped" (a dial in progress may
// hold the receive thread up to its time-out; the program does not wait for that).
constexpr auto kStopGrace = std::chrono::seconds(2);

struct ConnectOptions {
    std::string host;
    int port = 0;
    std::optional<std::string> token;
    std::string source = "SLAVE";
    bool reconnect = true;
    bool exit_on_eof = false;
};

ConnectOptions parse_options(const std::vector<std::string>& args) {
    if (args.size() < 2) throw std::invalid_argument("HOST and PORT are required");
    ConnectOptions opts;
    opts.host = args[0];
    std::size_t used = 0;
    int port = -1;
    try {
        port = std::stoi(args[1], &used);
    } catch (...) {
        used = 0;
    }
    if (used != args[1].size() || port < 0 || port > 65535) {
        throw std::invalid_argument("PORT must be a number from 0 to 65535");
    }
    opts.port = port;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--no-reconnect") {
            opts.reconnect = false;
        } else if (arg == "--exit-on-eof") {
            opts.exit_on_eof = true;
        } else if (arg == "--token" || arg == "--source") {
            if (i + 1 >= args.size()) throw std::invalid_argument("missing value after " + arg);
            (arg == "--token" ? opts.token.emplace() : opts.source) = args[++i];
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    return opts;
}

// Whole lines on standard output and standard error, never interleaved, from the client's
// receive thread and the main thread alike.
class Output {
  public:
    void out(const std::string& text) {
        std::lock_guard g(m_);
        std::cout << text << '\n' << std::flush;
    }
    void err(const std::string& text) {
        std::lock_guard g(m_);
        std::cerr << "hubcat: " << text << '\n' << std::flush;
    }
    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  private:
    std::mutex m_;
    const Clock::time_point start_ = Clock::now();
};

// Statuses that matter to the main loop, signalled through a channel that the main loop's wait
// watches next to standard input and the stop requests.
class ClientEvents {
  public:
    void note(const std::string& status) {
        {
            std::lock_guard g(m_);
            if (status == "connected") connected_once_ = true;
            if (status == "stopped") stopped_ = true;
        }
        cv_.notify_all();
        pipe_.poke();
    }

    copier::transport::SocketHandle fd() const { return pipe_.read_end(); }
    void drain() { pipe_.drain(); }
    bool connected_once() {
        std::lock_guard g(m_);
        return connected_once_;
    }
    bool stopped() {
        std::lock_guard g(m_);
        return stopped_;
    }
    bool wait_stopped(std::chrono::milliseconds limit) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, limit, [this] { return stopped_; });
    }

  private:
    copier::runtime::WakePipe pipe_;
    std::mutex m_;
    std::condition_variable cv_;
    bool connected_once_ = false;
    bool stopped_ = false;
};

// One line of standard input: parsed, then sent (stamped) as a frame.
void send_line(TCPClient& client, Output& output, std::string line, long number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    Json frame;
    try {
        frame = copier::json::parse(line);
    } catch (const std::exception& e) {
        output.err(fmt::format("line {}: bad JSON, not sent: {}", number, e.what()));
        return;
    }
    if (!client.send(frame)) output.err(fmt::format("line {}: not sent (no connection)", number));
}

}  // namespace

// Standard input as something the main loop's wait can watch: the descriptor itself on POSIX
// systems; on Windows a thread copies it into a channel, as Winsock waits take sockets only.
class Input {
  public:
#ifdef _WIN32
    Input() : relay_(std::make_shared<copier::runtime::WakePipe>()) {
        std::thread([relay = relay_] {
            const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
            char buf[65536];
            DWORD n = 0;
            while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
                if (!relay->write_all(buf, n)) break;
            }
            relay->close_write();
        }).detach();
    }
    copier::transport::SocketHandle handle() const {
        return relay_->read_end();
    }
    long read(char* buf, std::size_t size) {
        return relay_->read_some(buf, size);
    }

  private:
    std::shared_ptr<copier::runtime::WakePipe> relay_;
#else
    copier::transport::SocketHandle handle() const {
        return STDIN_FILENO;
    }
    long read(char* buf, std::size_t size) {
        return ::read(STDIN_FILENO, buf, size);
    }
#endif
};

int run_connect(const std::vector<std::string>& args) {
    ConnectOptions opts;
    try {
        opts = parse_options(args);
    } catch (const std::exception& e) {
        std::cerr << "hubcat: " << e.what() << '\n' << kUsage;
        return 2;
    }
    try {
        copier::runtime::install_stop_signals();
    } catch (const std::exception& e) {
        std::cerr << "hubcat: " << e.what() << '\n';
        return 1;
    }

    // The callbacks may outlive this function (the client's threads are detached), so what
    // they use is shared.
    auto output = std::make_shared<Output>();
    auto events = std::make_shared<ClientEvents>();

    // As the application configures it.
    ClientConfig cfg;
    cfg.host = opts.host;
    cfg.port = opts.port;
    cfg.reconnect = opts.reconnect;
    cfg.heartbeat_interval_s = 10.0;
    cfg.heartbeat_timeout_s = 30.0;

    TCPClient client(
        cfg, [output](Json frame) { output->out(copier::json::dump_compact(frame)); },
        [output, events](const std::string& status) {
            output->out(fmt::format("# status {} t={:.3f}", status, output->seconds()));
            events->note(status);
        },
        copier::logging::setup_logger("hubcat"));
    client.set_source(opts.source);
    if (opts.token) client.set_session_token(*opts.token);
    client.connect();

    Input input;
    int exit_code = 0;
    bool stdin_open = true;
    std::string pending;
    long line_number = 0;
    for (;;) {
        // Standard input is read once the first connection is up, so that lines piped in
        // before it are not lost to "not sent".
        const bool read_stdin = stdin_open && events->connected_once();
        namespace platform = copier::transport::platform;
        platform::WaitEntry waits[3] = {
            {copier::runtime::stop_signal_handle(), platform::kReadable},
            {events->fd(), platform::kReadable},
            {input.handle(), platform::kReadable}};
        if (platform::wait_sockets(waits, read_stdin ? 3 : 2, -1) < 0) {
            if (platform::is_interrupted(platform::last_error())) continue;
            output->err("waiting for input failed: " +
                        platform::error_text(platform::last_error()));
            exit_code = 1;
            break;
        }
        if (waits[0].revents != 0) break;  // a stop request (SIGINT, SIGTERM, Ctrl+C)
        if (waits[1].revents != 0) {
            events->drain();
            if (events->stopped()) {  // ended on its own (--no-reconnect)
                exit_code = 1;
                break;
            }
        }
        if (read_stdin && waits[2].revents != 0) {
            char buf[65536];
            const long n = input.read(buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) {
                pending.append(buf, static_cast<std::size_t>(n));
                std::size_t newline;
                while ((newline = pending.find('\n')) != std::string::npos) {
                    send_line(client, *output, pending.substr(0, newline), ++line_number);
                    pending.erase(0, newline + 1);
                }
                continue;
            }
            // End of input; a last line without a line break still counts.
            if (!pending.empty()) send_line(client, *output, std::move(pending), ++line_number);
            pending.clear();
            stdin_open = false;
            if (opts.exit_on_eof) break;
        }
    }

    client.stop();
    events->wait_stopped(kStopGrace);
    return exit_code;
}

}  // namespace copier::hubcat
