#include "transport/name_resolver.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/thread_guard.h"
#include "transport/socket_platform.h"

namespace copier::transport {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting caller asks whether it still wants the answer.
constexpr auto kRecheck = std::chrono::milliseconds(20);

// One look-up in flight, shared by its helper thread and every caller waiting for it, so that
// whoever lets go last frees it.
struct Pending {
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    std::string address;
    std::exception_ptr failure;
};

struct Registry {
    std::mutex m;
    HostLookup lookup;  // empty: the system's
    std::map<std::string, std::shared_ptr<Pending>> in_flight;
};

// Never destroyed: a helper thread may still finish after main() has returned.
Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

bool is_dotted_ipv4(const std::string& host) {
    in_addr addr{};
    return ::inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

// The look-up for `host` already out, or a new one started on a helper thread.
std::shared_ptr<Pending> join_or_start(const std::string& host) {
    Registry& r = registry();
    std::lock_guard g(r.m);
    if (auto it = r.in_flight.find(host); it != r.in_flight.end()) return it->second;

    auto pending = std::make_shared<Pending>();
    HostLookup lookup = r.lookup ? r.lookup : HostLookup(system_host_lookup);
    std::thread helper([host, pending, lookup = std::move(lookup)] {
        threads::run_guarded("resolver", [&] {
            std::string address;
            std::exception_ptr failure;
            try {
                address = lookup(host);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                Registry& reg = registry();
                std::lock_guard rg(reg.m);
                auto it = reg.in_flight.find(host);
                if (it != reg.in_flight.end() && it->second == pending) reg.in_flight.erase(it);
            }
            {
                std::lock_guard pg(pending->m);
                pending->address = std::move(address);
                pending->failure = failure;
                pending->done = true;
            }
            pending->done_cv.notify_all();
        });
    });
    helper.detach();
    r.in_flight.emplace(host, pending);
    return pending;
}

}  // namespace

std::string system_host_lookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The lookup runs on a helper thread, possibly before any socket exists: the resolver is
    // part of the socket library, which must be started first.
    platform::ensure_started();
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        if (found) ::freeaddrinfo(found);
        throw ConnectionError(
            fmt::format("cannot resolve host '{}': {}", host, platform::lookup_error_text(rc)));
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    if (!ok) throw ConnectionError(fmt::format("cannot resolve host '{}': bad answer", host));
    return text;
}

void set_host_lookup(HostLookup lookup) {
    Registry& r = registry();
    std::lock_guard g(r.m);
    r.lookup = std::move(lookup);
    // Look-ups already out keep running; new callers start afresh with the new look-up.
    r.in_flight.clear();
}

std::string resolve_host(const std::string& host, double timeout_s,
                         const std::function<bool()>& keep_waiting) {
    if (is_dotted_ipv4(host)) return host;

    const std::shared_ptr<Pending> pending = join_or_start(host);
    const double bounded = timeout_s >= 0.0 ? std::min(timeout_s, 1e6) : 0.0;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(bounded));
    std::unique_lock g(pending->m);
    while (!pending->done) {
        if (keep_waiting && !keep_waiting()) {
            throw ConnectionError(fmt::format("resolving '{}': stopped", host));
        }
        const auto now = Clock::now();
        if (now >= deadline) throw TimeoutError(fmt::format("resolving '{}': timed out", host));
        pending->done_cv.wait_for(g, std::min<Clock::duration>(deadline - now, kRecheck));
    }
    if (pending->failure) std::rethrow_exception(pending->failure);
    return pending->address;
}

}  // namespace copier::transport
