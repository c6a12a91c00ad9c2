#pragma once
// A logger whose records are kept in memory (no console, no file) for tests to inspect, with a
// wait for records written by other threads.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/logger.h"

namespace copier::testutil {

class CapturedLog {
  public:
    explicit CapturedLog(const std::string& name = "captured")
        : queue_(std::make_shared<logging::LogQueue>()) {
        auto impl =
            std::make_shared<spdlog::logger>(name, std::make_shared<logging::TkLogHandler>(queue_));
        impl->set_formatter(std::make_unique<logging::LineFormatter>());
        impl->set_level(spdlog::level::trace);
        logger_ = std::make_shared<logging::Logger>(impl);
        logger_->set_level(logging::DEBUG);
    }

    const logging::LoggerPtr& logger() const { return logger_; }

    // Every record so far, oldest first.
    std::vector<logging::LogRecordItem> records() {
        std::lock_guard g(m_);
        for (auto& item : queue_->drain(1 << 20)) seen_.push_back(std::move(item));
        return seen_;
    }

    // Records whose text contains `needle`.
    std::vector<logging::LogRecordItem> matching(std::string_view needle) {
        std::vector<logging::LogRecordItem> out;
        for (auto& item : records()) {
            if (item.msg.find(needle) != std::string::npos) out.push_back(item);
        }
        return out;
    }

    bool contains(std::string_view needle) { return !matching(needle).empty(); }

    // Waits until a record containing `needle` has been written.
    bool wait_for(std::string_view needle, double timeout_s) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(timeout_s));
        for (;;) {
            if (contains(needle)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    std::shared_ptr<logging::LogQueue> queue_;
    logging::LoggerPtr logger_;
    std::mutex m_;
    std::vector<logging::LogRecordItem> seen_;
};

}  // namespace copier::testutil
