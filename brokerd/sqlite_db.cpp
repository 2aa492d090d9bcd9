/*
 * Wraps the SQLite C API calls the broker uses: running plain SQL, preparing statements, binding,
 * stepping and reading columns, with failures turned into Error values that carry SQLite's
 * message.
 */
#include "sqlite_db.h"

namespace velkor::broker {

std::string sqliteError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no database"; }

Status sqliteExec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        // sqlite3_exec's own message is preferred; the connection's message is the fallback when
        // none was given. The message is freed either way.
        std::string text = msg ? msg : sqliteError(db);
        sqlite3_free(msg);
        return Error("sqlite: " + text);
    }
    return {};
}

Result<SqliteStmt> SqliteStmt::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    // Passing the length lets `sql` be a view that is not NUL-terminated.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
        return Error("sqlite prepare: " + sqliteError(db));
    }
    return SqliteStmt(db, st);
}

SqliteStmt& SqliteStmt::bind(int pos, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so `text` may go away right after binding.
    sqlite3_bind_text(st_.get(), pos, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStmt& SqliteStmt::bind(int pos, int64_t value) {
    sqlite3_bind_int64(st_.get(), pos, value);
    return *this;
}

Result<bool> SqliteStmt::step() {
    int rc = sqlite3_step(st_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is read before the reset, then the statement is reset so it can be stepped again
    // later.
    std::string err = sqliteError(db_);
    sqlite3_reset(st_.get());
    return Error("sqlite step: " + err);
}

Status SqliteStmt::run() {
    auto r = step();
    // The statement is reset and its bindings cleared whether or not the step failed, so a cached
    // statement is ready for its next use.
    reset();
    if (!r) return r.error();
    return {};
}

void SqliteStmt::reset() {
    sqlite3_reset(st_.get());
    sqlite3_clear_bindings(st_.get());
}

std::string SqliteStmt::text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_.get(), col));
    // A NULL column gives an empty string. The byte count is asked after the text, so it measures
    // that text and keeps any embedded zero bytes.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_.get(), col))) : std::string();
}

int64_t SqliteStmt::integer(int col) const { return sqlite3_column_int64(st_.get(), col); }

}  // namespace velkor::broker
