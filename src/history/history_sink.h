#pragma once
// Connects a copy engine to the history store: the engine's on_signal_done hands each final
// record to the store, which a front opens once the engine's logger exists and before the
// engine starts (so no record comes before it), and closes after the engine closed.
//
//   auto history = history::HistorySink::install(options);
//   engine = std::make_unique<CopyEngine>(std::move(options));
//   history->open(paths.settings_path, engine->logger());
//   engine->start(); ... engine->close(); history->close();

#include <atomic>
#include <filesystem>
#include <memory>

#include "core/logger.h"
#include "engine/copy_engine.h"
#include "history/history_store.h"

namespace copier::history {

// How many days of history to keep: the whole number "history_retention_days" of `ui_json`
// (0: for ever), else DEFAULT_RETENTION_DAYS (no file, no such member, or not a whole number
// of 0 or more). Never throws.
int history_retention_days(const std::filesystem::path& ui_json);

class HistorySink {
  public:
    static std::shared_ptr<HistorySink> install(engine::EngineOptions& options);

    // Before the engine starts. The store opens its database on its own thread. The retention
    // is data/ui.json's "history_retention_days" (history_retention_days()).
    void open(const std::filesystem::path& settings_path, logging::LoggerPtr log);
    // After the engine closed: writes what is queued (bounded) and stops the writer.
    void close();

    HistoryStore* store() const { return store_.get(); }
    // Records reach the store only while enabled (the default); benchmarks compare both.
    void set_enabled(bool on) { enabled_.store(on); }
    // data/history.sqlite3 of this front ("" before open).
    const std::filesystem::path& path() const { return path_; }

  private:
    std::unique_ptr<HistoryStore> store_;
    std::atomic<bool> enabled_{true};
    std::filesystem::path path_;
};

}  // namespace copier::history
