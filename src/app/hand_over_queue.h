#pragma once
// An unbounded thread-safe FIFO for handing values from the hub client's threads to the UI
// thread: putting never blocks and taking never waits. An optional hook runs after each put, on
// the putting thread, so that the taker can be woken instead of polling.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace copier::app {

template <typename T>
class HandOverQueue {
  public:
    // Set once, before any other thread puts.
    void set_on_put(std::function<void()> hook) { on_put_ = std::move(hook); }

    void put(T value) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        if (on_put_) on_put_();
    }

    std::optional<T> get_nowait() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
    std::function<void()> on_put_;
};

}  // namespace copier::app
