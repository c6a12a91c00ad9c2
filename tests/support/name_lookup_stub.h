#pragma once
// Stands in for the system's name look-up for the life of the object: each host name answers an
// address, fails, or hangs (never answers until released). Hanging look-ups are released when
// the stub goes, so their helper threads end.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/errors.h"
#include "transport/name_resolver.h"

namespace copier::testutil {

class NameLookupStub {
  public:
    NameLookupStub() {
        transport::set_host_lookup(
            [s = state_](const std::string& host) { return s->look_up(host); });
    }
    ~NameLookupStub() {
        {
            std::lock_guard g(state_->m);
            state_->released = true;
        }
        state_->cv.notify_all();
        transport::set_host_lookup({});
    }
    NameLookupStub(const NameLookupStub&) = delete;
    NameLookupStub& operator=(const NameLookupStub&) = delete;

    void answer(const std::string& host, const std::string& address) { set(host, address); }
    void fail(const std::string& host) { set(host, std::nullopt); }
    void hang(const std::string& host) { set(host, Rule{true, std::nullopt}); }
    // A hanging host answers `address` from now on, its look-ups that are out included.
    void release(const std::string& host, const std::string& address) { set(host, address); }

    int calls(const std::string& host) const {
        std::lock_guard g(state_->m);
        const auto it = state_->calls.find(host);
        return it == state_->calls.end() ? 0 : it->second;
    }

    // Waits until `host` has been looked up `n` times.
    bool wait_calls(const std::string& host, int n, double timeout_s = 5.0) {
        std::unique_lock g(state_->m);
        return state_->cv.wait_for(g, std::chrono::duration<double>(timeout_s),
                                   [&] { return state_->calls[host] >= n; });
    }

  private:
    struct Rule {
        bool hang = false;
        std::optional<std::string> address;  // nothing: the name does not resolve
    };

    struct State {
        mutable std::mutex m;
        std::condition_variable cv;
        std::map<std::string, Rule> rules;
        std::map<std::string, int> calls;
        bool released = false;

        std::string look_up(const std::string& host) {
            std::unique_lock g(m);
            ++calls[host];
            cv.notify_all();
            cv.wait(g, [&] { return released || !rules[host].hang; });
            const std::optional<std::string> address = rules[host].address;
            if (!address) {
                throw ConnectionError("cannot resolve host '" + host + "': stub refuses");
            }
            return *address;
        }
    };

    void set(const std::string& host, Rule rule) {
        {
            std::lock_guard g(state_->m);
            state_->rules[host] = std::move(rule);
        }
        state_->cv.notify_all();
    }
    void set(const std::string& host, std::optional<std::string> address) {
        set(host, Rule{false, std::move(address)});
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace copier::testutil
