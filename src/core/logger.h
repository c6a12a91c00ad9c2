#pragma once
// The application's logger: one named logger, three outlets (standard error, UI queue, rotating
// file), all with the line "%(asctime)s | %(levelname)s | %(message)s".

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

// Unbounded thread-safe FIFO of log items; put never blocks.
class LogQueue {
public:
    void put(LogRecordItem item);
    std::optional<LogRecordItem> get_nowait();
    // Takes at most max items, oldest first.
    std::vector<LogRecordItem> drain(std::size_t max);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<LogRecordItem> items_;
};

// Level from a name (case-insensitive, WARN/FATAL aliases); anything else gives INFO.
int level_from_name(std::string_view name);
// Main level name for a number: DEBUG, INFO, WARNING, ERROR, CRITICAL ("Level N" otherwise).
std::string level_name(int level);

using Level = std::variant<std::monostate, int, std::string>;

class Logger;
using LoggerPtr = std::shared_ptr<Logger>;

// Builds (or rebuilds) the logger registered under `name`.
// level: given, else SLAVE_LOG_LEVEL, else INFO.
LoggerPtr setup_logger(std::string_view name = "mt5_copier", std::shared_ptr<LogQueue> q = nullptr,
                       const std::string& log_file = {}, Level level = {});

// The logger registered under `name`, created without outlets on first use.
LoggerPtr get_logger(std::string_view name);

// Thin front over an spdlog logger; messages are already formatted text.
class Logger {
public:
    explicit Logger(std::shared_ptr<spdlog::logger> impl) : impl_(std::move(impl)) {}

    void debug(std::string_view msg) { log(DEBUG, msg); }
    void info(std::string_view msg) { log(INFO, msg); }
    void warning(std::string_view msg) { log(WARNING, msg); }
    void error(std::string_view msg) { log(ERROR, msg); }
    void critical(std::string_view msg) { log(CRITICAL, msg); }

    // The line, then the failure's trace: where it arose, its type and its message.
    void exception(std::string_view msg, const std::exception& e);
    void exception(std::string_view msg, std::exception_ptr e);

    void log(int level, std::string_view msg);
    bool enabled_for(int level) const { return level >= level_; }
    int level() const { return level_; }
    void set_level(int level);
    const std::shared_ptr<spdlog::logger>& impl() const { return impl_; }

private:
    std::shared_ptr<spdlog::logger> impl_;
    int level_ = INFO;
};

}  // namespace copier::logging
