/*
 * Keeps the broker's clients, sessions and signals in one SQLite file. open() sets up the
 * connection, creates the schema inside a transaction, deletes signals of sessions no longer open
 * and tries a WAL checkpoint. Each operation takes a prepared statement cached by stmt() and
 * resets it on the way out through StmtUse, so statements are prepared once and reused. Deleting
 * signals marks the WAL for a truncating checkpoint, so deleted payloads leave the WAL file as
 * well as the database.
 */
#include "sqlite_store.h"

#include <sys/stat.h>

namespace velkor::broker {
namespace {

// Resets a cached statement when the operation using it ends, whatever the way out.
struct StmtUse {
    SqliteStmt& st;
    // Without this reset a cached statement would keep its bindings and position into the next
    // operation that uses it.
    ~StmtUse() { st.reset(); }
};

// Runs as one script inside the transaction in migrate(). AUTOINCREMENT keeps signal ids rising
// and never reused, which the ordering by id in loadSignals relies on.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS clients (
  id TEXT PRIMARY KEY,
  role TEXT NOT NULL,
  display_name TEXT NOT NULL,
  machine_id TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  secret_issued_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  UNIQUE (role, machine_id)
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  agent_id TEXT NOT NULL,
  viewer_id TEXT NOT NULL,
  status TEXT NOT NULL,
  reason TEXT NOT NULL,
  reject_reason TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  finished_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_agent ON sessions (agent_id, created_at);
CREATE INDEX IF NOT EXISTS sessions_by_viewer ON sessions (viewer_id, created_at);
CREATE INDEX IF NOT EXISTS sessions_by_status ON sessions (status);
CREATE TABLE IF NOT EXISTS signals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL,
  sender_role TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  type TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS signals_by_session ON signals (session_id, id);
PRAGMA user_version = 1;
)sql";

// Column lists as macros so every statement is one string literal (no runtime concatenation).
#define VELKOR_CLIENT_COLS "id, role, display_name, machine_id, secret_hash, secret_issued_at, created_at, last_seen"
#define VELKOR_SESSION_COLS \
    "id, agent_id, viewer_id, status, reason, reject_reason, created_at, updated_at, finished_at"

// Column positions follow VELKOR_CLIENT_COLS; reordering one requires reordering the other.
Client clientFrom(const SqliteStmt& st) {
    return Client{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.integer(5), st.integer(6), st.integer(7)};
}

// Column positions follow VELKOR_SESSION_COLS.
Session sessionFrom(const SqliteStmt& st) {
    return Session{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4),
                   st.text(5), st.integer(6), st.integer(7), st.integer(8)};
}

// Collects every row of a statement.
template <class T, class F>
Result<std::vector<T>> collect(SqliteStmt& st, F rowToValue) {
    std::vector<T> out;
    for (;;) {
        auto row = st.step();
        // The first failing step ends the collection, and the rows read so far are discarded.
        if (!row) return row.error();
        if (!*row) return out;
        out.push_back(rowToValue(st));
    }
}

}  // namespace

Result<std::unique_ptr<SqliteStore>> SqliteStore::open(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    // NOMUTEX leaves the connection without SQLite's own locking, so it must not be used from two
    // threads at once.
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) return Error("open " + file.string() + ": " + sqliteError(db.get()));
    ::chmod(file.c_str(), 0600);
    // Lock waits up to 5000 ms before a call fails as busy.
    sqlite3_busy_timeout(db.get(), 5000);
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA secure_delete = ON"}) {
        if (auto st = sqliteExec(db.get(), pragma); !st) return wrap("open " + file.string(), st.error());
    }
    std::unique_ptr<SqliteStore> store(new SqliteStore(std::move(db)));
    if (auto st = store->migrate(); !st) return wrap("open " + file.string(), st.error());
    // Signals of sessions that ended while the broker was going down (killed between the two
    // writes) go now.
    if (auto st = sqliteExec(store->db_.get(), "DELETE FROM signals WHERE session_id NOT IN "
                                               "(SELECT id FROM sessions WHERE status IN ('pending', 'accepted'))");
        !st) {
        // Failing here fails the whole open, so the broker never starts with signals of sessions
        // that are not open.
        return wrap("open " + file.string(), st.error());
    }
    // The result is ignored: on a busy database the flag stays set and a later purgeDeleted()
    // tries again.
    store->purgePending_ = true;
    (void)store->purgeDeleted();
    return store;
}

Status SqliteStore::migrate() {
    // IMMEDIATE takes the write lock before the schema runs, so two processes opening the same
    // file do not create it interleaved.
    if (auto st = sqliteExec(db_.get(), "BEGIN IMMEDIATE"); !st) return st;
    auto st = sqliteExec(db_.get(), kSchema);
    if (!st) {
        (void)sqliteExec(db_.get(), "ROLLBACK");
        return wrap("schema", st.error());
    }
    return sqliteExec(db_.get(), "COMMIT");
}

Result<SqliteStmt*> SqliteStore::stmt(const char* sql) {
    auto it = stmts_.find(sql);
    if (it == stmts_.end()) {
        auto prepared = SqliteStmt::prepare(db_.get(), sql);
        if (!prepared) return prepared.error();
        // Preparing happens only on first use of each SQL string; later calls return the cached
        // statement.
        it = stmts_.emplace(sql, std::move(prepared.value())).first;
    }
    return &it->second;
}

// Declares the result, the statement reference and its StmtUse guard in the caller's scope. A
// return expression that reads rows runs before the guard's destructor, so the reset comes after
// the rows are read.
#define VELKOR_STMT(var, sql)             \
    auto var##Res = stmt(sql);             \
    if (!var##Res) return var##Res.error(); \
    SqliteStmt& var = **var##Res;          \
    StmtUse var##Use{var}

Result<std::vector<Client>> SqliteStore::loadClients() {
    VELKOR_STMT(st, "SELECT " VELKOR_CLIENT_COLS " FROM clients");
    return collect<Client>(st, clientFrom);
}

Result<std::optional<Client>> SqliteStore::findClient(const std::string& id) {
    VELKOR_STMT(st, "SELECT " VELKOR_CLIENT_COLS " FROM clients WHERE id = ?");
    st.bind(1, id);
    auto row = st.step();
    if (!row) return row.error();
    if (!*row) return std::optional<Client>();
    return std::optional<Client>(clientFrom(st));
}

Result<std::optional<Client>> SqliteStore::findClientByMachine(const std::string& role, const std::string& machineId) {
    VELKOR_STMT(st, "SELECT " VELKOR_CLIENT_COLS " FROM clients WHERE role = ? AND machine_id = ?");
    st.bind(1, role).bind(2, machineId);
    auto row = st.step();
    if (!row) return row.error();
    if (!*row) return std::optional<Client>();
    return std::optional<Client>(clientFrom(st));
}

Status SqliteStore::insertClient(const Client& c) {
    VELKOR_STMT(st, "INSERT INTO clients (id, role, display_name, machine_id, secret_hash, secret_issued_at, "
                    "created_at, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, c.id).bind(2, c.role).bind(3, c.displayName).bind(4, c.machineId).bind(5, c.secretHash);
    st.bind(6, c.secretIssuedAt).bind(7, c.createdAt).bind(8, c.lastSeen);
    return st.run();
}

Status SqliteStore::updateClient(const Client& c) {
    VELKOR_STMT(st, "UPDATE clients SET display_name = ?, secret_hash = ?, secret_issued_at = ?, last_seen = ? "
                    "WHERE id = ?");
    st.bind(1, c.displayName).bind(2, c.secretHash).bind(3, c.secretIssuedAt).bind(4, c.lastSeen).bind(5, c.id);
    return st.run();
}

Result<bool> SqliteStore::deleteClient(const std::string& id) {
    VELKOR_STMT(st, "DELETE FROM clients WHERE id = ?");
    st.bind(1, id);
    if (auto r = st.run(); !r) return r.error();
    // sqlite3_changes counts the rows the DELETE removed on this connection; false means no client
    // had that id.
    return sqlite3_changes(db_.get()) > 0;
}

Status SqliteStore::saveLastSeen(const std::vector<std::pair<std::string, int64_t>>& seen) {
    // An empty batch opens no transaction.
    if (seen.empty()) return {};
    if (auto st = sqliteExec(db_.get(), "BEGIN"); !st) return st;
    {
        // Taken without VELKOR_STMT because every failure must roll the batch back first. MAX
        // keeps last_seen from moving back when an older time arrives.
        auto res = stmt("UPDATE clients SET last_seen = MAX(last_seen, ?) WHERE id = ?");
        if (!res) {
            (void)sqliteExec(db_.get(), "ROLLBACK");
            return res.error();
        }
        SqliteStmt& st = **res;
        for (const auto& [id, at] : seen) {
            st.bind(1, at).bind(2, id);
            // run() resets the statement after each row, so the next pair binds afresh.
            if (auto r = st.run(); !r) {
                (void)sqliteExec(db_.get(), "ROLLBACK");
                return r;
            }
        }
    }
    return sqliteExec(db_.get(), "COMMIT");
}

Status SqliteStore::insertSession(const Session& s) {
    VELKOR_STMT(st, "INSERT INTO sessions (id, agent_id, viewer_id, status, reason, reject_reason, created_at, "
                    "updated_at, finished_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, s.id).bind(2, s.agentId).bind(3, s.viewerId).bind(4, s.status).bind(5, s.reason);
    st.bind(6, s.rejectReason).bind(7, s.createdAt).bind(8, s.updatedAt).bind(9, s.finishedAt);
    return st.run();
}

// Changes the row only while its stored status is still `fromStatus`. False means the status had
// moved or the id is unknown, and nothing was written.
Result<bool> SqliteStore::updateSession(const Session& s, std::string_view fromStatus) {
    VELKOR_STMT(st, "UPDATE sessions SET status = ?, reason = ?, reject_reason = ?, updated_at = ?, finished_at = ? "
                    "WHERE id = ? AND status = ?");
    st.bind(1, s.status).bind(2, s.reason).bind(3, s.rejectReason).bind(4, s.updatedAt).bind(5, s.finishedAt);
    st.bind(6, s.id).bind(7, fromStatus);
    if (auto r = st.run(); !r) return r.error();
    return sqlite3_changes(db_.get()) > 0;
}

Result<std::optional<Session>> SqliteStore::findSession(const std::string& id) {
    VELKOR_STMT(st, "SELECT " VELKOR_SESSION_COLS " FROM sessions WHERE id = ?");
    st.bind(1, id);
    auto row = st.step();
    if (!row) return row.error();
    if (!*row) return std::optional<Session>();
    return std::optional<Session>(sessionFrom(st));
}

Result<std::vector<Session>> SqliteStore::loadOpenSessions() {
    VELKOR_STMT(st, "SELECT " VELKOR_SESSION_COLS " FROM sessions WHERE status IN ('pending', 'accepted') "
                    "ORDER BY created_at");
    return collect<Session>(st, sessionFrom);
}

Result<std::vector<Session>> SqliteStore::listSessions(const SessionFilter& f) {
    // One statement per leading key, so the matching index serves it; the other filters are
    // optional (an empty text matches everything).
    auto res = f.agentId.empty()
                   ? stmt("SELECT " VELKOR_SESSION_COLS " FROM sessions WHERE viewer_id = ?1 AND (?2 = '' OR agent_id = ?2) "
                          "AND (?3 = '' OR status = ?3) ORDER BY created_at DESC, rowid DESC LIMIT ?4")
                   : stmt("SELECT " VELKOR_SESSION_COLS " FROM sessions WHERE agent_id = ?1 AND (?2 = '' OR viewer_id = ?2) "
                          "AND (?3 = '' OR status = ?3) ORDER BY created_at DESC, rowid DESC LIMIT ?4");
    if (!res) return res.error();
    SqliteStmt& st = **res;
    StmtUse use{st};
    st.bind(1, f.agentId.empty() ? f.viewerId : f.agentId).bind(2, f.agentId.empty() ? f.agentId : f.viewerId);
    st.bind(3, f.status).bind(4, static_cast<int64_t>(f.limit));
    return collect<Session>(st, sessionFrom);
}

Status SqliteStore::appendSignal(Signal& s) {
    VELKOR_STMT(st, "INSERT INTO signals (session_id, sender_role, sender_id, type, payload, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)");
    st.bind(1, s.sessionId).bind(2, s.senderRole).bind(3, s.senderId).bind(4, s.type).bind(5, s.payload);
    st.bind(6, s.createdAt);
    if (auto r = st.run(); !r) return r;
    // The id is set only after a successful insert. It is the row's INTEGER PRIMARY KEY, taken
    // from this connection's last insert.
    s.id = sqlite3_last_insert_rowid(db_.get());
    return {};
}

Result<std::vector<Signal>> SqliteStore::loadSignals(const std::string& sessionId) {
    VELKOR_STMT(st, "SELECT id, session_id, sender_role, sender_id, type, payload, created_at FROM signals "
                    "WHERE session_id = ? ORDER BY id");
    st.bind(1, sessionId);
    return collect<Signal>(st, [](const SqliteStmt& row) {
        return Signal{row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4), row.text(5), row.integer(6)};
    });
}

Status SqliteStore::deleteSignals(const std::string& sessionId) {
    {
        VELKOR_STMT(st, "DELETE FROM signals WHERE session_id = ?");
        st.bind(1, sessionId);
        if (auto r = st.run(); !r) return r;
    }
    purgePending_ = true;
    // An error here means the rows are deleted but their pages are still in the WAL. The flag
    // stays set so a later purgeDeleted() retries.
    return purgeDeleted();
}

// secure_delete zeroes deleted rows in the database file; the WAL file still holds the pages as
// they were written. A checkpoint copies the latest pages into the database and TRUNCATE then
// cuts the WAL to nothing. A process reading the database (the admin command) can hold the
// checkpoint back; the broker retries every second.
Status SqliteStore::purgeDeleted() {
    // Nothing to checkpoint unless signals were deleted since the last successful purge.
    if (!purgePending_) return {};
    int logFrames = 0, checkpointed = 0;
    int rc = sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed);
    // Busy leaves `purgePending_` set, so the next call tries again.
    if (rc == SQLITE_BUSY) return Error("purge deleted signals: the database is busy");
    if (rc != SQLITE_OK) return Error("purge deleted signals: " + sqliteError(db_.get()));
    purgePending_ = false;
    return {};
}

Result<int64_t> SqliteStore::externalChangeCounter() {
    // SQLite's data_version changes when another connection commits to the file; commits on this
    // connection leave it unchanged.
    VELKOR_STMT(st, "PRAGMA data_version");
    auto row = st.step();
    if (!row) return row.error();
    // A missing row reads as 0.
    return *row ? st.integer(0) : int64_t{0};
}

#undef VELKOR_STMT
#undef VELKOR_CLIENT_COLS
#undef VELKOR_SESSION_COLS

}  // namespace velkor::broker
