/*
 * Passes the engine's finished records to a HistoryStore through a callback, and reads from
 * ui.json how long rows are kept.
 */
#include "history/history_sink.h"

#include "core/atomic_file.h"
#include "core/json.h"

namespace copier::history {

std::shared_ptr<HistorySink> HistorySink::install(engine::EngineOptions& options) {
    auto sink = std::make_shared<HistorySink>();
    // The engine calls this on its thread; the store is set before that thread starts and
    // reset only after it ended, so the store's pointer needs no lock.
    options.on_signal_done =
        [weak = std::weak_ptr<HistorySink>(sink)](const engine::SignalRecord& record) {
            // The callback holds only a weak pointer, so it does not keep the sink alive; records
            // that come after the sink is gone are ignored.
            const auto self = weak.lock();
            if (self && self->store_ && self->enabled_.load(std::memory_order_relaxed)) {
                self->store_->add(record);
            }
        };
    return sink;
}

int history_retention_days(const std::filesystem::path& ui_json) {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(ui_json, ec)) return DEFAULT_RETENTION_DAYS;
        const json::Json doc = json::Json::parse(files::read_file(ui_json));
        const json::Json* days = json::member(doc, "history_retention_days");
        // The range is checked in 64 bits before the value is narrowed to int. The upper bound
        // also keeps the later conversion to microseconds in range: 100000 days are 8.64e15.
        if (days && days->is_number_integer() && days->get<std::int64_t>() >= 0 &&
            days->get<std::int64_t>() <= 100000) {
            return static_cast<int>(days->get<std::int64_t>());
        }
    } catch (...) {
    }
    return DEFAULT_RETENTION_DAYS;
}

void HistorySink::open(const std::filesystem::path& settings_path, logging::LoggerPtr log) {
    path_ = history_path_for(settings_path);
    HistoryOptions options;
    options.path = path_;
    options.retention_days = history_retention_days(settings_path.parent_path() / "ui.json");
    options.log = std::move(log);
    store_ = std::make_unique<HistoryStore>(std::move(options));
}

void HistorySink::close() {
    // Destroying the store flushes it and joins its thread, so this call can block.
    store_.reset();
}

}  // namespace copier::history
