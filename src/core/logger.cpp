#include "core/logger.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>

#include <spdlog/sinks/stdout_sinks.h>

#include "core/errors.h"
#include "core/rotating_file_sink.h"

namespace copier::logging {

namespace {

// Marks records whose numeric level travels in the source location's line field. The level
// rides inside the record itself so that every outlet sees the number the caller gave (25 stays
// 25), not spdlog's nearest enum.
constexpr char kLevelTag[] = "copier.level";

spdlog::level::level_enum to_spdlog(int level) {
    if (level < DEBUG) return spdlog::level::trace;
    if (level < INFO) return spdlog::level::debug;
    if (level < WARNING) return spdlog::level::info;
    if (level < ERROR) return spdlog::level::warn;
    if (level < CRITICAL) return spdlog::level::err;
    return spdlog::level::critical;
}

std::string_view known_level_name(int level) {
    switch (level) {
        case DEBUG:
            return "DEBUG";
        case INFO:
            return "INFO";
        case WARNING:
            return "WARNING";
        case ERROR:
            return "ERROR";
        case CRITICAL:
            return "CRITICAL";
        default:
            return {};
    }
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, LoggerPtr, std::less<>> loggers;
};

// Never destroyed: threads may still log while static objects are torn down at exit.
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

std::shared_ptr<spdlog::logger> make_impl(std::string name, std::vector<spdlog::sink_ptr> sinks) {
    auto impl = std::make_shared<spdlog::logger>(std::move(name), sinks.begin(), sinks.end());
    impl->set_formatter(std::make_unique<LineFormatter>());
    // Filtering is the Logger's job (any number can be a level); spdlog passes everything.
    impl->set_level(spdlog::level::trace);
    // A failing outlet stays silent: the other outlets still got the record.
    impl->set_error_handler([](const std::string&) {});
    return impl;
}

// The file outlet `logger` already writes `path` through, if any. A rebuild keeps it: records
// still in flight through the old outlets and those of the new ones then share one handle and
// its lock. Two handles appending to one file would rely on the system putting each write at the
// end in one step, which Wine, for one, does not (it reads the size, then writes there), and a
// rotation by one of them would leave the other writing into the backup.
spdlog::sink_ptr file_outlet_for(const Logger& logger, const std::filesystem::path& path) {
    for (const auto& sink : logger.impl()->sinks()) {
        const auto* file = dynamic_cast<const RotatingFileSink*>(sink.get());
        if (file != nullptr && file->path() == path) return sink;
    }
    return nullptr;
}

}  // namespace

LogQueue::LogQueue(std::size_t max_items) : max_items_(std::max<std::size_t>(max_items, 1)) {}

void LogQueue::put(LogRecordItem item) {
    std::lock_guard lock(mutex_);
    if (items_.size() >= max_items_) {
        // The console fell behind: its oldest lines go (the log file keeps every line).
        items_.pop_front();
        ++dropped_;
    }
    items_.push_back(std::move(item));
}

void LogQueue::note_dropped() {
    if (dropped_ == 0) return;
    items_.push_front({WARNING, "console_lines_dropped count=" + std::to_string(dropped_) +
                                    " (the console fell behind; logs/slave.log has every line)"});
    dropped_ = 0;
}

std::optional<LogRecordItem> LogQueue::get_nowait() {
    std::lock_guard lock(mutex_);
    note_dropped();
    if (items_.empty()) return std::nullopt;
    LogRecordItem item = std::move(items_.front());
    items_.pop_front();
    return item;
}

std::vector<LogRecordItem> LogQueue::drain(std::size_t max) {
    std::lock_guard lock(mutex_);
    note_dropped();
    const std::size_t n = std::min(max, items_.size());
    std::vector<LogRecordItem> out(std::make_move_iterator(items_.begin()),
                                   std::make_move_iterator(items_.begin() + n));
    items_.erase(items_.begin(), items_.begin() + n);
    return out;
}

std::size_t LogQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

int level_from_name(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "DEBUG") return DEBUG;
    if (upper == "INFO") return INFO;
    if (upper == "WARNING" || upper == "WARN") return WARNING;
    if (upper == "ERROR") return ERROR;
    if (upper == "CRITICAL" || upper == "FATAL") return CRITICAL;
    return INFO;
}

std::string level_name(int level) {
    const std::string_view known = known_level_name(level);
    if (!known.empty()) return std::string(known);
    return "Level " + std::to_string(level);
}

int resolve_level(const Level& level) {
    if (const int* number = std::get_if<int>(&level)) return *number;
    if (const std::string* text = std::get_if<std::string>(&level)) return level_from_name(*text);
    if (const char* env = std::getenv("SLAVE_LOG_LEVEL")) return level_from_name(env);
    return INFO;
}

int record_level(const spdlog::details::log_msg& msg) {
    if (msg.source.funcname == kLevelTag) return msg.source.line;
    switch (msg.level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return DEBUG;
        case spdlog::level::info:
            return INFO;
        case spdlog::level::warn:
            return WARNING;
        case spdlog::level::err:
            return ERROR;
        default:
            return CRITICAL;
    }
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    using namespace std::chrono;
    const auto since_epoch = msg.time.time_since_epoch();
    const std::time_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
    const auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
    // The local-time conversion and strftime cost more than the rest of the line, and every
    // outlet formats the line again; the lines of one second share the stamp.
    thread_local std::time_t stamp_seconds = -1;
    thread_local char stamp[32];
    thread_local std::size_t n = 0;
    if (seconds != stamp_seconds) {
        std::tm local{};
#ifdef _WIN32
        ::localtime_s(&local, &seconds);
#else
        ::localtime_r(&seconds, &local);
#endif
        n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        stamp_seconds = seconds;
    }

    const int level = record_level(msg);
    const std::string_view known = known_level_name(level);
    auto out = std::back_inserter(dest);
    if (!known.empty()) {
        fmt::format_to(out, "{},{:03d} | {} | ", std::string_view(stamp, n), millis, known);
    } else {
        fmt::format_to(out, "{},{:03d} | Level {} | ", std::string_view(stamp, n), millis, level);
    }
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
    return std::make_unique<LineFormatter>();
}

TkLogHandler::TkLogHandler(std::shared_ptr<LogQueue> q) : q_(std::move(q)) {}

void TkLogHandler::sink_it_(const spdlog::details::log_msg& msg) {
    try {
        spdlog::memory_buf_t text;
        formatter_->format(msg, text);
        std::size_t n = text.size();
        if (n > 0 && text[n - 1] == '\n') --n;
        q_->put(LogRecordItem{record_level(msg), std::string(text.data(), n)});
    } catch (...) {
        // The record is then missing from the console only.
    }
}

void Logger::log(int level, std::string_view msg) noexcept {
    if (!enabled_for(level)) return;
    try {
        const auto target = impl();
        target->log(spdlog::source_loc{kLevelTag, level, kLevelTag}, to_spdlog(level),
                    spdlog::string_view_t(msg.data(), msg.size()));
    } catch (...) {
        // Logging must never take down the code that logs.
    }
}

void Logger::exception(std::string_view msg, const std::exception& e) {
    if (!enabled_for(ERROR)) return;
    try {
        std::string text(msg);
        text += '\n';
        text += format_trace(e);
        log(ERROR, text);
    } catch (...) {
    }
}

void Logger::exception(std::string_view msg, std::exception_ptr e) {
    if (!enabled_for(ERROR)) return;
    try {
        std::string text(msg);
        text += '\n';
        text += format_trace(e);
        log(ERROR, text);
    } catch (...) {
    }
}

std::shared_ptr<spdlog::logger> Logger::impl() const {
    std::lock_guard lock(impl_mutex_);
    return impl_;
}

void Logger::set_impl(std::shared_ptr<spdlog::logger> impl) {
    std::lock_guard lock(impl_mutex_);
    impl_ = std::move(impl);
}

LoggerPtr get_logger(std::string_view name) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.loggers.find(name);
    if (it != reg.loggers.end()) return it->second;
    auto logger = std::make_shared<Logger>(make_impl(std::string(name), {}));
    reg.loggers.emplace(std::string(name), logger);
    return logger;
}

LoggerPtr setup_logger(std::string_view name, std::shared_ptr<LogQueue> q,
                       const std::string& log_file, Level level, StreamOutlet stream) {
    LoggerPtr logger = get_logger(name);
    logger->set_level(resolve_level(level));

    std::vector<spdlog::sink_ptr> sinks;
    if (stream == StreamOutlet::StdOut) {
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    } else {
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    if (q) sinks.push_back(std::make_shared<TkLogHandler>(std::move(q)));
    if (!log_file.empty()) {
        try {
            const std::filesystem::path path(log_file);
            if (auto kept = file_outlet_for(*logger, path)) {
                sinks.push_back(std::move(kept));
            } else {
                if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
                sinks.push_back(std::make_shared<RotatingFileSink>(path));
            }
        } catch (...) {
            // No file outlet then; the error stream and the console still carry every record.
        }
    }
    logger->set_impl(make_impl(std::string(name), std::move(sinks)));
    return logger;
}

}  // namespace copier::logging
