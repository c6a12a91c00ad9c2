#include "history/history_sink.h"

namespace copier::history {

std::shared_ptr<HistorySink> HistorySink::install(engine::EngineOptions& options) {
    auto sink = std::make_shared<HistorySink>();
    // The engine calls this on its thread; the store is set before that thread starts and
    // reset only after it ended, so the store's pointer needs no lock.
    options.on_signal_done =
        [weak = std::weak_ptr<HistorySink>(sink)](const engine::SignalRecord& record) {
            const auto self = weak.lock();
            if (self && self->store_ && self->enabled_.load(std::memory_order_relaxed)) {
                self->store_->add(record);
            }
        };
    return sink;
}

void HistorySink::open(const std::filesystem::path& settings_path, logging::LoggerPtr log,
                       int retention_days) {
    path_ = history_path_for(settings_path);
    HistoryOptions options;
    options.path = path_;
    options.retention_days = retention_days;
    options.log = std::move(log);
    store_ = std::make_unique<HistoryStore>(std::move(options));
}

void HistorySink::close() {
    store_.reset();
}

}  // namespace copier::history
