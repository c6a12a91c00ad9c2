#pragma once
// Reading the history: the rows of a period (newest first) filtered by symbol, result and a
// ticket search, their totals, and the series the plots draw. A HistoryReader has its own
// read-only connection; WAL lets it read while the writer writes. Each call is a bounded query
// (the tab asks for at most a page of rows), but still meant for a thread that may wait on the
// disk, not the UI thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_row.h"

namespace copier::history {

class Database;

struct HistoryFilter {
    std::optional<std::int64_t> from_us;  // received at or after
    std::optional<std::int64_t> to_us;    // received before
    std::string symbol;                   // master or local symbol, exact; "" for any
    std::string result;                   // "copied", "failed", ...; "" for any
    std::string ticket;                   // part of the master or local ticket; "" for any
    std::size_t limit = 0;                // rows at most; 0 for all

    bool operator==(const HistoryFilter&) const = default;
};

struct HistoryTotals {
    std::size_t rows = 0;
    std::size_t copied = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    std::size_t not_copied = 0;
    double lots = 0.0;    // local volume of the copied opens
    double profit = 0.0;  // of the closes and partial closes that have one
    std::optional<double> median_latency_ms;
    std::optional<double> p99_latency_ms;
    std::optional<double> mean_slippage_points;

    bool operator==(const HistoryTotals&) const = default;
};

// The median and the 99th percentile (nearest rank) of `values`, which it sorts.
std::optional<double> median_of(std::vector<double>& values);
std::optional<double> percentile_of(std::vector<double>& values, double percent);

class HistoryReader {
  public:
    // The database may not exist yet: every query then answers nothing.
    explicit HistoryReader(std::filesystem::path path);
    ~HistoryReader();

    std::vector<HistoryRow> rows(const HistoryFilter& filter);
    // Totals over every row the filter selects (its limit aside).
    HistoryTotals totals(const HistoryFilter& filter);
    // Frame-to-order_send latencies (ms) of the copied rows the filter selects.
    std::vector<double> latencies_ms(const HistoryFilter& filter);
    // Reception times of the copied rows the filter selects, oldest first.
    std::vector<std::int64_t> copy_times_us(const HistoryFilter& filter);
    // Every symbol (master or local) the history holds, sorted.
    std::vector<std::string> symbols();
    // The row `id`, if stored.
    std::optional<HistoryRow> row(std::int64_t id);

  private:
    Database* db();
    std::filesystem::path path_;
    std::unique_ptr<Database> db_;
};

}  // namespace copier::history
