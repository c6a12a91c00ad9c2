#pragma once
// A thread-safe FIFO for handing values from the hub client's threads to the engine thread.
// Taking never waits. Putting never waits either, unless the queue was given a bound and the
// producer asks to wait for room (put_when_room): that is how a hub that sends faster than the
// engine takes is held back without losing a frame or letting memory grow.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace copier::engine {

struct HandOverLimits {
    std::size_t max_items = std::numeric_limits<std::size_t>::max();
    // The sum of the costs the producer declares (for frames: their approximate heap bytes).
    std::size_t max_cost = std::numeric_limits<std::size_t>::max();
};

template <typename T>
class HandOverQueue {
  public:
    HandOverQueue() = default;
    explicit HandOverQueue(HandOverLimits limits) : limits_(limits) {}

    // Appends at once, whatever the bound: for the taking thread's own inserts, which must never
    // wait for themselves.
    void put(T value, std::size_t cost = 0) {
        std::lock_guard lock(mutex_);
        items_.push_back({std::move(value), cost});
        cost_ += cost;
    }

    // Waits until the value fits the bound, then appends it. A value that alone exceeds the
    // bound goes in once the queue is empty, so nothing is ever refused for its size. While it
    // waits, `still_wanted` is asked every `recheck` (the wait ends without a put when it
    // answers false). Answers whether the value was put.
    bool put_when_room(T value, std::size_t cost, const std::function<bool()>& still_wanted,
                       std::chrono::milliseconds recheck = std::chrono::milliseconds(50)) {
        std::unique_lock lock(mutex_);
        while (!fits(cost)) {
            if (!still_wanted()) return false;
            room_.wait_for(lock, recheck);
        }
        if (!still_wanted()) return false;
        items_.push_back({std::move(value), cost});
        cost_ += cost;
        return true;
    }

    std::optional<T> get_nowait() {
        std::optional<T> value;
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) return std::nullopt;
            value.emplace(std::move(items_.front().value));
            cost_ -= items_.front().cost;
            items_.pop_front();
        }
        room_.notify_all();
        return value;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    std::size_t cost() const {
        std::lock_guard lock(mutex_);
        return cost_;
    }

  private:
    struct Entry {
        T value;
        std::size_t cost;
    };

    bool fits(std::size_t cost) const {
        if (items_.empty()) return true;
        return items_.size() < limits_.max_items && cost <= limits_.max_cost &&
               cost_ <= limits_.max_cost - cost;
    }

    const HandOverLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Entry> items_;
    std::size_t cost_ = 0;
};

}  // namespace copier::engine
