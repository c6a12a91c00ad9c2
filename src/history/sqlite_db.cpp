/*
 * Wraps the SQLite C API so that handles are released by destructors and failures arrive as
 * SqliteError. A Database owns the connection and hands out Statements that borrow it; a Statement
 * is bound, stepped, read column by column, then reset for another run. Result codes from
 * preparing, binding and stepping go through check(), while opening and exec() build their own
 * errors.
 */
#include "history/sqlite_db.h"

#include <sqlite3.h>

namespace copier::history {

bool SqliteError::damaged() const {
    return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB;
}

void check(sqlite3* db, int rc, std::string_view what) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The mask reduces an extended code to its primary one, which damaged() compares: 267
    // (SQLITE_CORRUPT_VTAB) & 0xff gives 11, SQLITE_CORRUPT.
    throw SqliteError(std::string(what) + ": " + (message ? message : "unknown error"), rc & 0xff);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed because a view need not end in NUL. Only the first statement in the
    // text is compiled, as no tail pointer is taken.
    check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr),
          "prepare");
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    // Without this both objects would finalize the same statement.
    other.stmt_ = nullptr;
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(db_, sqlite3_bind_int64(stmt_, index, value), "bind");
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(db_, sqlite3_bind_double(stmt_, index, value), "bind");
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may die before step(). A view whose
    // data() is null binds NULL, not empty text.
    check(db_,
          sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT),
          "bind");
    return *this;
}

Statement& Statement::bind_null(int index) {
    check(db_, sqlite3_bind_null(stmt_, index), "bind");
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    check(db_, rc, "step");
    return rc == SQLITE_ROW;
}

void Statement::reset() {
    // The result is ignored because it only repeats a failure that step() has already thrown.
    sqlite3_reset(stmt_);
    // Bindings survive a reset, so a parameter left unbound next time would otherwise keep the
    // previous row's value.
    sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
    // Fetched before the byte count, so that the count is for the UTF-8 form.
    const auto* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
    // SQLite reads NULL as 0, so the type must be tested first.
    if (is_null(column)) return std::nullopt;
    return integer(column);
}

std::optional<double> Statement::optional_real(int column) const {
    if (is_null(column)) return std::nullopt;
    return real(column);
}

Database::Database(const std::filesystem::path& path, bool create, bool read_only) {
    int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (create && !read_only) flags |= SQLITE_OPEN_CREATE;
    // Each connection belongs to one thread at a time; no library-wide mutex needed.
    flags |= SQLITE_OPEN_NOMUTEX;
    // SQLite takes UTF-8 file names on every platform.
    const std::u8string name8 = path.u8string();
    const std::string name(name8.begin(), name8.end());
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // A failed open usually still yields a handle, and the destructor does not run when the
        // constructor throws.
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError("open " + path.string() + ": " + message, rc & 0xff);
    }
    // A reader waits briefly for the writer's checkpoint rather than failing at once.
    sqlite3_busy_timeout(db_, 2000);
}

Database::~Database() {
    if (db_) sqlite3_close_v2(db_);
}

void Database::exec(std::string_view sql) {
    char* error = nullptr;
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // Copied before the library's buffer is freed.
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(message, rc & 0xff);
    }
}

std::string Database::text_of(std::string_view sql) {
    Statement s = prepare(sql);
    return s.step() ? s.text(0) : std::string();
}

std::int64_t Database::integer_of(std::string_view sql) {
    Statement s = prepare(sql);
    return s.step() ? s.integer(0) : 0;
}

std::int64_t Database::changes() const {
    return sqlite3_changes64(db_);
}

std::int64_t Database::last_insert_id() const {
    return sqlite3_last_insert_rowid(db_);
}

}  // namespace copier::history
