#pragma once
// The application's logger: one named logger, three outlets (standard error, UI queue, rotating
// file), all with the line "%(asctime)s | %(levelname)s | %(message)s".

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace copier::logging {

// Numeric levels.
inline constexpr int DEBUG = 10;
inline constexpr int INFO = 20;
inline constexpr int WARNING = 30;
inline constexpr int ERROR = 40;
inline constexpr int CRITICAL = 50;

// One formatted record for the log console.
struct LogRecordItem {
    int level = INFO;
    std::string msg;
};

// Thread-safe FIFO of log items for the console; put never blocks. It holds at most
// `max_items`: beyond that the oldest items are dropped, and the next take starts with one item
// saying how many.
class LogQueue {
  public:
    static constexpr std::size_t DEFAULT_MAX_ITEMS = 10000;
    explicit LogQueue(std::size_t max_items = DEFAULT_MAX_ITEMS);

    void put(LogRecordItem item);
    std::optional<LogRecordItem> get_nowait();
    // Takes at most max items, oldest first.
    std::vector<LogRecordItem> drain(std::size_t max);
    std::size_t size() const;

  private:
    void note_dropped();  // under mutex_

    const std::size_t max_items_;
    mutable std::mutex mutex_;
    std::deque<LogRecordItem> items_;
    std::size_t dropped_ = 0;
};

// Level from a name (case-insensitive, WARN/FATAL aliases); anything else gives INFO.
int level_from_name(std::string_view name);
// Main level name for a number: DEBUG, INFO, WARNING, ERROR, CRITICAL ("Level N" otherwise).
std::string level_name(int level);

using Level = std::variant<std::monostate, int, std::string>;

// The level setup_logger applies: `level` when given (a number as it is, a text through
// level_from_name), else SLAVE_LOG_LEVEL when set, else INFO.
int resolve_level(const Level& level);

class Logger;
using LoggerPtr = std::shared_ptr<Logger>;

// Builds (or rebuilds) the logger registered under `name`.
// level: given, else SLAVE_LOG_LEVEL, else INFO.
// The stream outlet: standard error, or standard output where the log is the program's output
// (the headless mode).
enum class StreamOutlet { StdErr, StdOut };
LoggerPtr setup_logger(std::string_view name = "mt5_copier", std::shared_ptr<LogQueue> q = nullptr,
                       const std::string& log_file = {}, Level level = {},
                       StreamOutlet stream = StreamOutlet::StdErr);

// The logger registered under `name`, created without outlets on first use.
LoggerPtr get_logger(std::string_view name);

// The record's numeric level as the logger was given it (spdlog itself knows only its six).
int record_level(const spdlog::details::log_msg& msg);

// Writes "2024-01-31 10:05:00,123 | INFO | message\n" (local time).
class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

// The UI-queue outlet: each record becomes a LogRecordItem with the formatted text (without the
// final newline). Never lets a failure of its own escape.
class TkLogHandler final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit TkLogHandler(std::shared_ptr<LogQueue> q);

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

  private:
    std::shared_ptr<LogQueue> q_;
};

// Thin front over an spdlog logger; messages are already formatted text. Safe to use from any
// thread, also while setup_logger replaces the outlets. Logging never throws.
class Logger {
  public:
    explicit Logger(std::shared_ptr<spdlog::logger> impl) : impl_(std::move(impl)) {}

    void debug(std::string_view msg) { log(DEBUG, msg); }
    void info(std::string_view msg) { log(INFO, msg); }
    void warning(std::string_view msg) { log(WARNING, msg); }
    void error(std::string_view msg) { log(ERROR, msg); }
    void critical(std::string_view msg) { log(CRITICAL, msg); }

    // The line, then the failure's trace: where it arose, its type and its message. One record
    // at error level.
    void exception(std::string_view msg, const std::exception& e);
    void exception(std::string_view msg, std::exception_ptr e);
    // Same for the failure being handled (call inside a catch block).
    void exception(std::string_view msg) { exception(msg, std::current_exception()); }

    void log(int level, std::string_view msg) noexcept;
    bool enabled_for(int level) const { return level >= level_.load(std::memory_order_relaxed); }
    int level() const { return level_.load(std::memory_order_relaxed); }
    void set_level(int level) { level_.store(level, std::memory_order_relaxed); }

    std::shared_ptr<spdlog::logger> impl() const;
    // Swaps in a new spdlog logger (new outlets); records in flight finish on the old one.
    void set_impl(std::shared_ptr<spdlog::logger> impl);

  private:
    mutable std::mutex impl_mutex_;
    std::shared_ptr<spdlog::logger> impl_;
    std::atomic<int> level_{INFO};
};

}  // namespace copier::logging
