#pragma once
// Thin RAII layer over the SQLite C API: one owner per connection and per prepared statement.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor::broker {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// A prepared statement. Parameters are bound by position (1-based); values never become SQL text.
class SqliteStmt {
public:
    SqliteStmt() = default;
    static Result<SqliteStmt> prepare(sqlite3* db, std::string_view sql);

    SqliteStmt& bind(int pos, std::string_view text);
    SqliteStmt& bind(int pos, int64_t value);
    // Runs one step: true when a row is ready, false when done; an error otherwise.
    Result<bool> step();
    // Runs to completion (for statements without rows).
    Status run();
    void reset();

    std::string text(int col) const;
    int64_t integer(int col) const;

private:
    explicit SqliteStmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    sqlite3* db_ = nullptr;
    std::unique_ptr<sqlite3_stmt, SqliteFinalizer> st_;
};

// Runs SQL without parameters (schema, pragmas, transactions).
Status sqliteExec(sqlite3* db, const char* sql);
std::string sqliteError(sqlite3* db);

}  // namespace velkor::broker
