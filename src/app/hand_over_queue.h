#pragma once
// An unbounded thread-safe FIFO for handing values from the hub client's threads to the UI
// thread: putting never blocks and taking never waits.

#include <deque>
#include <mutex>
#include <optional>

namespace copier::app {

template <typename T>
class HandOverQueue {
  public:
    void put(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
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
};

}  // namespace copier::app
