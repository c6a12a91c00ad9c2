#pragma once
// Host names to IPv4 addresses within a deadline. The system resolver has no time-out of its own
// (a dead name server can hold a look-up for minutes), so each look-up runs on a detached helper
// thread and the caller waits for it only as long as it chooses. A thread that never comes back
// costs a thread, never the caller; while one is out, later calls for the same name wait for
// that same look-up instead of starting another.

#include <functional>
#include <string>

namespace copier::transport {

// One blocking look-up: the dotted IPv4 address of `host`. Throws ConnectionError when the
// name does not resolve. May take any time, or never return.
using HostLookup = std::function<std::string(const std::string& host)>;

// The system's look-up (getaddrinfo, IPv4 answers only).
std::string system_host_lookup(const std::string& host);

// Replaces the look-up the process uses (tests); an empty one puts the system's back.
void set_host_lookup(HostLookup lookup);

// The dotted IPv4 address of `host`. A dotted address is answered at once. A name is looked up
// on a helper thread and waited for at most `timeout_s` seconds (TimeoutError "resolving
// '<host>': timed out"); `keep_waiting`, asked every few milliseconds, ends the wait early
// with ConnectionError "resolving '<host>': stopped". The look-up's own ConnectionError passes
// through.
std::string resolve_host(const std::string& host, double timeout_s,
                         const std::function<bool()>& keep_waiting = {});

}  // namespace copier::transport
