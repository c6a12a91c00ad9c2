/*
 * Keeps trade events in an SQLite table through a writer thread of its own. add() turns a record
 * into a row and queues it under mutex_; run() opens the database, then takes the whole queue at
 * once and writes it as one transaction with the lock released, so callers do not wait for the
 * disk. The counts of queued and finished rows are what flush() compares. A database found
 * damaged, at opening or while writing, is moved aside and a new one started. Between batches the
 * same thread deletes rows older than the retention.
 */
#include "history/history_store.h"

#include <ctime>
#include <system_error>

#include "core/thread_guard.h"
#include "core/utils.h"
#include "history/sqlite_db.h"

namespace copier::history {

namespace {

// The least time between two prunes; run() checks whether one is due after each batch and when it
// wakes with an empty queue.
constexpr std::chrono::hours PRUNE_EVERY{6};

// Version 1 had neither the profit nor the link of a close to its open.
constexpr const char* CREATE_V1 = R"sql(
CREATE TABLE IF NOT EXISTS copies (
    id INTEGER PRIMARY KEY,
    received_us INTEGER NOT NULL,
    event TEXT NOT NULL,
    kind TEXT NOT NULL,
    master_ticket TEXT NOT NULL DEFAULT '',
    local_ticket INTEGER,
    master_symbol TEXT NOT NULL DEFAULT '',
    local_symbol TEXT NOT NULL DEFAULT '',
    side TEXT NOT NULL DEFAULT '',
    master_volume REAL,
    local_volume REAL,
    request_price REAL,
    fill_price REAL,
    slippage_points REAL,
    sl REAL,
    tp REAL,
    result TEXT NOT NULL,
    reason TEXT NOT NULL DEFAULT '',
    hub_ts TEXT NOT NULL DEFAULT '',
    send_us INTEGER,
    answered_us INTEGER
);
CREATE INDEX IF NOT EXISTS copies_received ON copies(received_us);
)sql";

// A new database runs this too, right after CREATE_V1, so old and new files reach the same
// columns. Existing rows get NULL in both. The index serves the search for a close's open in
// write_batch().
constexpr const char* UPGRADE_TO_V2 = R"sql(
ALTER TABLE copies ADD COLUMN profit REAL;
ALTER TABLE copies ADD COLUMN open_id INTEGER;
CREATE INDEX IF NOT EXISTS copies_local_ticket ON copies(local_ticket, kind);
)sql";

std::int64_t now_us() {
    return to_micros(std::chrono::system_clock::now());
}

std::string stamp_now() {
    return utils::utc_text(std::time(nullptr), "%Y%m%dT%H%M%SZ");
}

void warn(const logging::LoggerPtr& log, const std::string& line) {
    if (log) log->warning(line);
}

// Moves the database and its WAL companions aside; answers the new name of the database.
std::filesystem::path move_aside(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    target += ".damaged-" + stamp_now();
    // The stamp has a resolution of one second, so a second move within it takes the suffix "-2",
    // then "-3".
    for (int n = 2; std::filesystem::exists(target); ++n) {
        target = path;
        target += ".damaged-" + stamp_now() + "-" + std::to_string(n);
    }
    // This rename throws on failure, so no new history is started while the damaged file still
    // holds the name.
    std::filesystem::rename(path, target);
    // SQLite finds these files by the database's name, so one left behind would be taken for the
    // new database's. Moving them is best effort.
    for (const char* companion : {"-wal", "-shm"}) {
        std::filesystem::path from = path;
        from += companion;
        std::filesystem::path to = target;
        to += companion;
        std::error_code ignored;
        if (std::filesystem::exists(from, ignored)) std::filesystem::rename(from, to, ignored);
    }
    return target;
}

std::unique_ptr<Database> open_checked(const std::filesystem::path& path) {
    auto db = std::make_unique<Database>(path, true);
    // Reading the header is what finds a file that is no database at all.
    const std::string check = db->text_of("PRAGMA quick_check(1)");
    // quick_check reports damage as text, not as an error. Throwing it with the corruption code
    // lets open_history_database() treat both the same way.
    if (check != "ok") throw SqliteError("quick_check: " + check, 11 /* SQLITE_CORRUPT */);
    db->exec("PRAGMA journal_mode=WAL");
    // WAL with NORMAL: a commit is durable at the next checkpoint, and a crash never damages.
    db->exec("PRAGMA synchronous=NORMAL");
    ensure_schema(*db);
    return db;
}

}  // namespace

std::filesystem::path history_path_for(const std::filesystem::path& settings_path) {
    return settings_path.parent_path() / "history.sqlite3";
}

void ensure_schema(Database& db) {
    const std::int64_t version = db.integer_of("PRAGMA user_version");
    // A database with a higher version is used as it is, neither changed nor refused.
    if (version >= HISTORY_SCHEMA_VERSION) return;
    // The steps build on each other: version 0 runs both, version 1 only the second. The version
    // number is set in the same transaction, because a half-done upgrade would make the next ADD
    // COLUMN fail on a column that already exists.
    db.exec("BEGIN IMMEDIATE");
    try {
        if (version < 1) db.exec(CREATE_V1);
        if (version < 2) db.exec(UPGRADE_TO_V2);
        db.exec("PRAGMA user_version=" + std::to_string(HISTORY_SCHEMA_VERSION));
        db.exec("COMMIT");
    } catch (...) {
        // ROLLBACK can fail when SQLite has already ended the transaction; its error is swallowed
        // so that the original one reaches the caller.
        try {
            db.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

std::unique_ptr<Database> open_history_database(const std::filesystem::path& path,
                                                const logging::LoggerPtr& log,
                                                std::optional<std::filesystem::path>* moved_to) {
    try {
        return open_checked(path);
    } catch (const SqliteError& e) {
        // Only damage justifies a new file. Other errors go to the caller and leave the database
        // in place.
        if (!e.damaged()) throw;
        // The connection was destroyed when the exception left open_checked(), so it no longer
        // holds the file being renamed.
        const std::filesystem::path target = move_aside(path);
        if (moved_to) *moved_to = target;
        warn(log, "history_damaged: " + std::string(e.what()) + "; moved to " +
                      target.filename().string() + ", a new history is started");
    }
    // A failure of the new database goes to the caller, so this cannot loop.
    return open_checked(path);
}

HistoryStore::HistoryStore(HistoryOptions options) : options_(std::move(options)) {
    // Makes the first prune due at once. It must be set before the thread starts, since the writer
    // uses it without the lock.
    next_prune_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] { threads::run_guarded("history", [this] { run(); }); });
}

std::optional<std::filesystem::path> HistoryStore::moved_aside() const {
    std::lock_guard lock(mutex_);
    return moved_aside_;
}

void HistoryStore::open() {
    try {
        std::optional<std::filesystem::path> moved;
        auto db = open_history_database(options_.path, options_.log, &moved);
        std::lock_guard lock(mutex_);
        db_ = std::move(db);
        moved_aside_ = moved;
    } catch (const std::exception& e) {
        // db_ stays null after a failure. The thread runs on regardless and counts the rows it
        // takes as dropped, so add() and flush() keep working.
        if (options_.log) {
            options_.log->error("history_unavailable: " + std::string(e.what()) +
                                "; copies are not kept");
        }
        return;
    }
    prune_if_due();
}

HistoryStore::~HistoryStore() {
    flush(std::chrono::seconds(5));
    {
        // Setting the flag under the lock keeps the writer from missing it between its check and
        // its wait. run() returns only with an empty queue, so rows left after the flush timed out
        // are still taken before the join ends.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void HistoryStore::add(const engine::SignalRecord& record) {
    add_row(history_row(record));
}

void HistoryStore::add_row(HistoryRow row) {
    bool warn_overflow = false;
    {
        std::lock_guard lock(mutex_);
        ++queued_total_;
        if (queue_.size() >= HISTORY_QUEUE_LIMIT) {
            // The writer will not see a refused row, so it counts as done here. Otherwise
            // done_total_ would stay behind queued_total_ and later flushes would time out.
            ++rows_dropped_;
            ++done_total_;
            warn_overflow = !overflow_warned_;
            overflow_warned_ = true;
        } else {
            queue_.push_back(std::move(row));
        }
    }
    // Logged once, not per row, and after the lock is released, so a slow logger does not hold up
    // the writer.
    if (warn_overflow) {
        warn(options_.log, "history_queue_full: rows are dropped until the disk catches up");
    }
    wake_.notify_one();
}

bool HistoryStore::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The goal is read once, so rows that keep coming do not move it. Waiting for opened_ makes a
    // flush of an empty queue last until the open attempt has ended. True does not mean stored:
    // dropped rows count as done too.
    const std::uint64_t target = queued_total_;
    return written_.wait_for(lock, timeout, [&] { return opened_ && done_total_ >= target; });
}

std::size_t HistoryStore::rows_written() const {
    std::lock_guard lock(mutex_);
    return rows_written_;
}

std::size_t HistoryStore::rows_dropped() const {
    std::lock_guard lock(mutex_);
    return rows_dropped_;
}

std::size_t HistoryStore::prune(Database& db, std::int64_t cutoff_us) {
    // A row received exactly at the cutoff stays.
    Statement del = db.prepare("DELETE FROM copies WHERE received_us < ?");
    del.bind(1, cutoff_us);
    del.step();
    return static_cast<std::size_t>(db.changes());
}

void HistoryStore::prune_if_due() {
    if (options_.retention_days <= 0 || !db_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_prune_) return;
    // Moved on before the attempt, so a failing prune is tried again after six hours and not on
    // each wake-up. The steady clock keeps this interval free of changes to the system time.
    next_prune_ = now + PRUNE_EVERY;
    try {
        // The product needs 64 bits: 30 days are 2,592,000,000,000 microseconds.
        const std::int64_t cutoff =
            now_us() - static_cast<std::int64_t>(options_.retention_days) * 86400LL * 1000000LL;
        prune(*db_, cutoff);
    } catch (const std::exception& e) {
        if (options_.log) options_.log->error(std::string("history_prune_failed: ") + e.what());
    }
}

void HistoryStore::run() {
    open();
    std::unique_lock lock(mutex_);
    // Set even when opening failed, or flush() would wait in vain.
    opened_ = true;
    written_.notify_all();
    for (;;) {
        wake_.wait_for(lock, std::chrono::minutes(10), [this] { return stop_ || !queue_.empty(); });
        // Stopping is considered only here, with nothing left to write. An empty queue without a
        // stop means the ten minutes passed, which is the chance to prune while idle.
        if (queue_.empty()) {
            if (stop_) return;
            // Deleting may take long, and add_row() needs this lock.
            lock.unlock();
            prune_if_due();
            lock.lock();
            continue;
        }
        std::deque<HistoryRow> batch;
        // The swap takes all rows in one short step and frees the full queue limit for new ones.
        batch.swap(queue_);
        lock.unlock();
        const std::size_t n = batch.size();
        std::size_t written = 0;
        try {
            // Without a database (history_unavailable was logged) the rows are dropped.
            if (db_) {
                write_batch(batch);
                written = n;
            }
        } catch (const std::exception& e) {
            if (options_.log) {
                options_.log->error("history_write_failed: " + std::string(e.what()) + " (" +
                                    std::to_string(n) + " rows lost)");
            }
        }
        prune_if_due();
        lock.lock();
        // A batch counts as a whole: if 40 rows fail, written stays 0, so 40 are added to the
        // dropped and 40 to the done rows.
        rows_written_ += written;
        rows_dropped_ += n - written;
        done_total_ += n;
        written_.notify_all();
    }
}

void HistoryStore::write_batch(std::deque<HistoryRow>& batch) {
    // At most two passes. An error that is not damage, or damage on the second pass, goes to
    // run(), which counts the batch as lost.
    for (int attempt = 0;; ++attempt) {
        try {
            Database& db = *db_;
            db.exec("BEGIN");
            try {
                // Both statements live in this inner block, so they are destroyed before the
                // ROLLBACK and before the connection is closed for a new start.
                Statement find_open = db.prepare(
                    "SELECT id FROM copies WHERE kind='open' AND local_ticket=? "
                    "ORDER BY id DESC LIMIT 1");
                Statement insert = db.prepare(
                    "INSERT INTO copies (received_us, event, kind, master_ticket, local_ticket, "
                    "master_symbol, local_symbol, side, master_volume, local_volume, "
                    "request_price, fill_price, slippage_points, sl, tp, result, reason, hub_ts, "
                    "send_us, answered_us, profit, open_id) "
                    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
                for (HistoryRow& row : batch) {
                    // The newest open with the same local ticket wins. Opens inserted earlier in
                    // this transaction are already visible, so the batch must keep its order: if
                    // an open for ticket 77 gets id 5, a close for 77 later in the batch gets
                    // open_id 5.
                    if (row.kind != "open" && row.local_ticket && !row.open_id) {
                        find_open.bind(1, *row.local_ticket);
                        if (find_open.step()) row.open_id = find_open.integer(0);
                        // A statement that was stepped must be reset before SQLite accepts new
                        // bindings.
                        find_open.reset();
                    }
                    // The positions follow the column list of the INSERT. The id is not in it, so
                    // SQLite assigns one.
                    insert.bind(1, row.received_us)
                        .bind(2, row.event)
                        .bind(3, row.kind)
                        .bind(4, row.master_ticket)
                        .bind(5, row.local_ticket)
                        .bind(6, row.master_symbol)
                        .bind(7, row.local_symbol)
                        .bind(8, row.side)
                        .bind(9, row.master_volume)
                        .bind(10, row.local_volume)
                        .bind(11, row.request_price)
                        .bind(12, row.fill_price)
                        .bind(13, row.slippage_points)
                        .bind(14, row.sl)
                        .bind(15, row.tp)
                        .bind(16, row.result)
                        .bind(17, row.reason)
                        .bind(18, row.hub_ts)
                        .bind(19, row.send_us)
                        .bind(20, row.answered_us)
                        .bind(21, row.profit)
                        .bind(22, row.open_id);
                    insert.step();
                    insert.reset();
                }
                db.exec("COMMIT");
            } catch (...) {
                try {
                    db.exec("ROLLBACK");
                } catch (...) {
                }
                throw;
            }
            return;
        } catch (const SqliteError& e) {
            // Damaged under our feet: set it aside, start anew and write the batch there.
            if (!e.damaged() || attempt > 0) throw;
            // The connection must be closed before its file is moved aside.
            db_.reset();
            std::optional<std::filesystem::path> moved;
            auto db = open_history_database(options_.path, options_.log, &moved);
            // moved_aside() reads under this lock from other threads. run() released it before
            // calling here, so taking it cannot deadlock.
            std::lock_guard lock(mutex_);
            db_ = std::move(db);
            if (moved) moved_aside_ = moved;
        }
    }
}

}  // namespace copier::history
