#pragma once
// A thread-safe list that one thread appends to (a callback, a reader) and a test waits on,
// each entry stamped with the steady-clock time of its arrival.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace copier::testutil {

template <typename T>
class WaitableLog {
  public:
    using Clock = std::chrono::steady_clock;

    void add(T value) {
        {
            std::lock_guard g(m_);
            items_.emplace_back(std::move(value), Clock::now());
        }
        cv_.notify_all();
    }

    std::vector<T> items() const {
        std::lock_guard g(m_);
        std::vector<T> out;
        for (const auto& item : items_) out.push_back(item.first);
        return out;
    }

    std::vector<std::pair<T, Clock::time_point>> timed_items() const {
        std::lock_guard g(m_);
        return items_;
    }

    std::size_t size() const {
        std::lock_guard g(m_);
        return items_.size();
    }

    // Waits until the list holds at least n entries; false when the time-out passes first.
    bool wait_for_size(std::size_t n, double timeout_s) const {
        return wait_until([n](const std::vector<T>& v) { return v.size() >= n; }, timeout_s);
    }

    // Waits until `value` has been added at least `times` times.
    bool wait_for(const T& value, double timeout_s, std::size_t times = 1) const {
        return wait_until(
            [&](const std::vector<T>& v) {
                std::size_t seen = 0;
                for (const auto& x : v) seen += (x == value) ? 1 : 0;
                return seen >= times;
            },
            timeout_s);
    }

    bool wait_until(const std::function<bool(const std::vector<T>&)>& done,
                    double timeout_s) const {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::duration<double>(timeout_s), [&] {
            std::vector<T> v;
            for (const auto& item : items_) v.push_back(item.first);
            return done(v);
        });
    }

  private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<std::pair<T, Clock::time_point>> items_;
};

// Shared so that a client's callbacks may outlive the test's own scope safely.
template <typename T>
using WaitableLogPtr = std::shared_ptr<WaitableLog<T>>;

}  // namespace copier::testutil
