#pragma once
// The history store: every trade event's final record, one row each, in an SQLite database
// (data/history.sqlite3, WAL mode) that outlives the process.
//
// The engine hands records over on its own thread (add(): a push onto a queue, never a wait for
// the disk); a writer thread of the store ("history") takes whatever has queued and writes it in
// one transaction, so a burst costs a few commits, not one per row. A close, partial close,
// modify or BE is linked to the stored open of its local ticket as it is written.
//
// Opening: a file that is not a database or fails SQLite's quick check is moved aside (named
// "<file>.damaged-<UTC time>") with a warning and a new database is started. The schema carries
// its version (PRAGMA user_version); an older one is brought up to date in place. Rows older
// than the retention (days) are deleted at opening and every few hours after.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/logger.h"
#include "engine/signal_record.h"
#include "history/history_row.h"

namespace copier::history {

class Database;

inline constexpr int HISTORY_SCHEMA_VERSION = 2;
inline constexpr int DEFAULT_RETENTION_DAYS = 365;
// Rows waiting beyond this are dropped (counted, one warning): a disk that stalls for long must
// not grow the process without bound.
inline constexpr std::size_t HISTORY_QUEUE_LIMIT = 200000;

// data/history.sqlite3 beside the settings file.
std::filesystem::path history_path_for(const std::filesystem::path& settings_path);

struct HistoryOptions {
    std::filesystem::path path;
    int retention_days = DEFAULT_RETENTION_DAYS;  // 0 or less: kept for ever
    logging::LoggerPtr log;                       // warnings and failures; none: silent
};

// Creates the schema in an empty database, or brings an older one up to this version.
void ensure_schema(Database& db);

// Opens the database at `path` for writing: WAL mode, schema up to date. A damaged file is moved
// aside first (its new name in `moved_to`) and a new one created.
std::unique_ptr<Database> open_history_database(const std::filesystem::path& path,
                                                const logging::LoggerPtr& log,
                                                std::optional<std::filesystem::path>* moved_to);

class HistoryStore {
  public:
    // Starts the writer, which opens the database (a quick check, the schema, the retention's
    // delete) before it writes anything: the caller never waits for the disk. When no database
    // can be opened or created at all, the writer logs why ("history_unavailable") and drops
    // every row.
    explicit HistoryStore(HistoryOptions options);
    // Writes what is queued (waiting at most 5 s), then stops the writer.
    ~HistoryStore();

    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Any thread: queues the record's row; never waits for the disk.
    void add(const engine::SignalRecord& record);
    void add_row(HistoryRow row);
    // Waits until the database is open and every row queued before the call is written (or
    // dropped); false on time-out.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    const std::filesystem::path& path() const { return options_.path; }
    // Where a damaged database was moved, if it was (known once flush() returned).
    std::optional<std::filesystem::path> moved_aside() const;
    std::size_t rows_written() const;
    std::size_t rows_dropped() const;
    // Deletes the rows received before `cutoff_us`; answers how many (writer's connection, so
    // only while nothing else writes: at opening, and on the writer thread).
    static std::size_t prune(Database& db, std::int64_t cutoff_us);

  private:
    void run();
    void open();
    void write_batch(std::deque<HistoryRow>& batch);
    void prune_if_due();

    HistoryOptions options_;
    std::optional<std::filesystem::path> moved_aside_;
    std::unique_ptr<Database> db_;  // the writer's connection (writer thread after start)

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<HistoryRow> queue_;
    std::uint64_t queued_total_ = 0;  // rows ever queued or dropped at the queue
    std::uint64_t done_total_ = 0;    // of those, written or dropped
    std::size_t rows_written_ = 0;
    std::size_t rows_dropped_ = 0;
    bool overflow_warned_ = false;
    bool opened_ = false;  // the writer has opened (or failed to open) and pruned
    bool stop_ = false;
    std::chrono::steady_clock::time_point next_prune_;
    std::thread thread_;
};

}  // namespace copier::history
