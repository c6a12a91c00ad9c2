#pragma once
// A small owner of SQLite handles: a connection and its prepared statements, failures raised as
// SqliteError with the library's message and result code. Each object is used by one thread at
// a time (the store's writer, or one reader).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace copier::history {

class SqliteError : public std::runtime_error {
  public:
    SqliteError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    // The primary result code (SQLITE_CORRUPT, SQLITE_NOTADB, ...).
    int code() const { return code_; }
    // The file is not a database, or is damaged.
    bool damaged() const;

  private:
    int code_;
};

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;

    // Parameters are numbered from 1.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind_null(int index);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        if (value)
            return bind(
                index,
                static_cast<std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>>(
                    *value));
        return bind_null(index);
    }

    // True while it yields a row; false when done.
    bool step();
    // Ready to run again with new parameters.
    void reset();

    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::int64_t> optional_integer(int column) const;
    std::optional<double> optional_real(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
  public:
    // Opens (creating it when `create`) the database at `path`; read_only opens it without
    // writing. Throws SqliteError.
    Database(const std::filesystem::path& path, bool create, bool read_only = false);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    // The single value of a query answering one row of one column ("" when none).
    std::string text_of(std::string_view sql);
    std::int64_t integer_of(std::string_view sql);
    std::int64_t last_insert_id() const;
    // Rows changed by the last statement.
    std::int64_t changes() const;
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// Raises SqliteError for a result code that is neither OK, ROW nor DONE.
void check(sqlite3* db, int rc, std::string_view what);

}  // namespace copier::history
