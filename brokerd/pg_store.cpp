#include "pg_store.h"

namespace velkor::broker {
namespace {

// Version 1 of the schema. Statements run in one transaction while the broker holds an advisory
// lock, so instances starting together do not race each other.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE clients (
  id TEXT PRIMARY KEY,
  role TEXT NOT NULL,
  display_name TEXT NOT NULL,
  machine_id TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  secret_issued_at BIGINT NOT NULL,
  created_at BIGINT NOT NULL,
  last_seen BIGINT NOT NULL,
  UNIQUE (role, machine_id)
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  seq BIGSERIAL NOT NULL,
  agent_id TEXT NOT NULL,
  viewer_id TEXT NOT NULL,
  status TEXT NOT NULL,
  reason TEXT NOT NULL,
  reject_reason TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  finished_at BIGINT NOT NULL
);
CREATE INDEX sessions_by_agent ON sessions (agent_id, created_at);
CREATE INDEX sessions_by_viewer ON sessions (viewer_id, created_at);
CREATE INDEX sessions_by_status ON sessions (status);
CREATE TABLE signals (
  id BIGSERIAL PRIMARY KEY,
  session_id TEXT NOT NULL,
  sender_role TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  type TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX signals_by_session ON signals (session_id, id);
-- Counts statements that change who a client is (not heartbeat times), so every broker notices
-- registrations, deletions and new secrets made elsewhere.
CREATE TABLE client_changes (n BIGINT NOT NULL);
INSERT INTO client_changes VALUES (0);
CREATE FUNCTION count_client_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE client_changes SET n = n + 1;
  RETURN NULL;
END
$$;
CREATE TRIGGER clients_changed AFTER INSERT OR DELETE OR UPDATE OF display_name, secret_hash, secret_issued_at
  ON clients FOR EACH STATEMENT EXECUTE FUNCTION count_client_change();
INSERT INTO broker_schema VALUES (1);
)sql";

constexpr int kSchemaVersion = 1;

#define VELKOR_CLIENT_COLS "id, role, display_name, machine_id, secret_hash, secret_issued_at, created_at, last_seen"
#define VELKOR_SESSION_COLS \
    "id, agent_id, viewer_id, status, reason, reject_reason, created_at, updated_at, finished_at"

Client clientFrom(const PgRows& r, int i) {
    return Client{r.text(i, 0), r.text(i, 1),    r.text(i, 2),    r.text(i, 3),
                  r.text(i, 4), r.integer(i, 5), r.integer(i, 6), r.integer(i, 7)};
}

Session sessionFrom(const PgRows& r, int i) {
    return Session{r.text(i, 0), r.text(i, 1), r.text(i, 2),    r.text(i, 3),   r.text(i, 4),
                   r.text(i, 5), r.integer(i, 6), r.integer(i, 7), r.integer(i, 8)};
}

template <class T, class F>
std::vector<T> collect(const PgRows& rows, F rowToValue) {
    std::vector<T> out;
    out.reserve(static_cast<size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) out.push_back(rowToValue(rows, i));
    return out;
}

// A one-dimensional array literal ("{"a","b"}"), every element quoted and escaped; it travels as
// a parameter, never as SQL text.
std::string textArray(const std::vector<std::pair<std::string, int64_t>>& seen, bool ids) {
    std::string out = "{";
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i > 0) out += ',';
        if (!ids) {
            out += std::to_string(seen[i].second);
            continue;
        }
        out += '"';
        for (char ch : seen[i].first) {
            if (ch == '"' || ch == '\\') out += '\\';
            out += ch;
        }
        out += '"';
    }
    return out + "}";
}

}  // namespace

Result<std::unique_ptr<PgStore>> PgStore::open(const std::string& conninfo, bool exclusive) {
    auto conn = PgConnection::connect(conninfo);
    if (!conn) return conn.error();
    std::unique_ptr<PgStore> store(new PgStore(std::move(conn.value())));
    const std::string where = "open " + redactConninfo(conninfo);
    if (exclusive) {
        // Brokers keep open sessions and long polls in memory, so two on one database would not
        // see each other's; the lock goes with the connection (also when the broker is killed).
        auto locked = store->db_.run("SELECT pg_try_advisory_lock(7365102202)");
        if (!locked) return wrap(where, locked.error());
        if (locked->text(0, 0) != "t") return Error(where + ": another broker uses this database");
    }
    if (auto st = store->migrate(); !st) return wrap(where, st.error());
    // Signals of sessions that ended while a broker was going down (killed between the two
    // writes) go now.
    if (auto st = store->db_.exec("DELETE FROM signals WHERE session_id NOT IN "
                                  "(SELECT id FROM sessions WHERE status IN ('pending', 'accepted'))");
        !st) {
        return wrap(where, st.error());
    }
    return store;
}

Status PgStore::migrate() {
    if (auto st = db_.exec("BEGIN"); !st) return wrap("schema", st.error());
    auto fail = [&](const Error& e) -> Status {
        (void)db_.exec("ROLLBACK");
        return wrap("schema", e);
    };
    // One broker at a time creates or changes the tables (the number is this schema's own lock).
    if (auto st = db_.exec("SELECT pg_advisory_xact_lock(7365102201)"); !st) return fail(st.error());
    if (auto st = db_.exec("CREATE TABLE IF NOT EXISTS broker_schema (version INTEGER NOT NULL)"); !st) {
        return fail(st.error());
    }
    auto version = db_.run("SELECT COALESCE(MAX(version), 0) FROM broker_schema");
    if (!version) return fail(version.error());
    const int64_t have = version->integer(0, 0);
    if (have > kSchemaVersion) {
        return fail(Error("the database has schema version " + std::to_string(have) + ", newer than this broker's " +
                          std::to_string(kSchemaVersion)));
    }
    if (have < 1) {
        if (auto st = db_.exec(kSchemaV1); !st) return fail(st.error());
    }
    if (auto st = db_.exec("COMMIT"); !st) return wrap("schema", st.error());
    return {};
}

Result<PgRows> PgStore::clientWrite(const char* sql, std::initializer_list<PgParam> params) {
    auto r = db_.run(sql, params);
    if (r) ++ownClientWrites_;
    return r;
}

Result<std::vector<Client>> PgStore::loadClients() {
    auto r = db_.run("SELECT " VELKOR_CLIENT_COLS " FROM clients");
    if (!r) return r.error();
    return collect<Client>(*r, clientFrom);
}

Result<std::optional<Client>> PgStore::findClient(const std::string& id) {
    auto r = db_.run("SELECT " VELKOR_CLIENT_COLS " FROM clients WHERE id = $1", {id});
    if (!r) return r.error();
    if (r->size() == 0) return std::optional<Client>();
    return std::optional<Client>(clientFrom(*r, 0));
}

Status PgStore::insertClient(const Client& c) {
    auto r = clientWrite("INSERT INTO clients (" VELKOR_CLIENT_COLS ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                         {c.id, c.role, c.displayName, c.machineId, c.secretHash, c.secretIssuedAt, c.createdAt,
                          c.lastSeen});
    if (!r) return r.error();
    return {};
}

Status PgStore::updateClient(const Client& c) {
    auto r = clientWrite("UPDATE clients SET display_name = $1, secret_hash = $2, secret_issued_at = $3, "
                         "last_seen = GREATEST(last_seen, $4) WHERE id = $5",
                         {c.displayName, c.secretHash, c.secretIssuedAt, c.lastSeen, c.id});
    if (!r) return r.error();
    return {};
}

Result<bool> PgStore::deleteClient(const std::string& id) {
    auto r = clientWrite("DELETE FROM clients WHERE id = $1", {id});
    if (!r) return r.error();
    return r->affected() > 0;
}

Status PgStore::saveLastSeen(const std::vector<std::pair<std::string, int64_t>>& seen) {
    if (seen.empty()) return {};
    // One statement for the whole batch: the pairs travel as two arrays.
    auto r = db_.run("UPDATE clients AS c SET last_seen = GREATEST(c.last_seen, v.at) "
                     "FROM unnest($1::text[], $2::bigint[]) AS v(id, at) WHERE c.id = v.id",
                     {textArray(seen, true), textArray(seen, false)});
    if (!r) return r.error();
    return {};
}

Status PgStore::insertSession(const Session& s) {
    auto r = db_.run("INSERT INTO sessions (" VELKOR_SESSION_COLS ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                     {s.id, s.agentId, s.viewerId, s.status, s.reason, s.rejectReason, s.createdAt, s.updatedAt,
                      s.finishedAt});
    if (!r) return r.error();
    return {};
}

Status PgStore::updateSession(const Session& s) {
    auto r = db_.run("UPDATE sessions SET status = $1, reason = $2, reject_reason = $3, updated_at = $4, "
                     "finished_at = $5 WHERE id = $6",
                     {s.status, s.reason, s.rejectReason, s.updatedAt, s.finishedAt, s.id});
    if (!r) return r.error();
    return {};
}

Result<std::optional<Session>> PgStore::findSession(const std::string& id) {
    auto r = db_.run("SELECT " VELKOR_SESSION_COLS " FROM sessions WHERE id = $1", {id});
    if (!r) return r.error();
    if (r->size() == 0) return std::optional<Session>();
    return std::optional<Session>(sessionFrom(*r, 0));
}

Result<std::vector<Session>> PgStore::loadOpenSessions() {
    auto r = db_.run("SELECT " VELKOR_SESSION_COLS " FROM sessions WHERE status IN ('pending', 'accepted') "
                     "ORDER BY created_at, seq");
    if (!r) return r.error();
    return collect<Session>(*r, sessionFrom);
}

Result<std::vector<Session>> PgStore::listSessions(const SessionFilter& f) {
    // One statement per leading key, so the matching index serves it; the other filters are
    // optional (an empty text matches everything).
    const int64_t limit = f.limit;
    auto r = f.agentId.empty()
                 ? db_.run("SELECT " VELKOR_SESSION_COLS " FROM sessions WHERE viewer_id = $1 "
                           "AND ($2::text = '' OR agent_id = $2) AND ($3::text = '' OR status = $3) "
                           "ORDER BY created_at DESC, seq DESC LIMIT $4",
                           {f.viewerId, f.agentId, f.status, limit})
                 : db_.run("SELECT " VELKOR_SESSION_COLS " FROM sessions WHERE agent_id = $1 "
                           "AND ($2::text = '' OR viewer_id = $2) AND ($3::text = '' OR status = $3) "
                           "ORDER BY created_at DESC, seq DESC LIMIT $4",
                           {f.agentId, f.viewerId, f.status, limit});
    if (!r) return r.error();
    return collect<Session>(*r, sessionFrom);
}

Status PgStore::appendSignal(Signal& s) {
    auto r = db_.run("INSERT INTO signals (session_id, sender_role, sender_id, type, payload, created_at) "
                     "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                     {s.sessionId, s.senderRole, s.senderId, s.type, s.payload, s.createdAt});
    if (!r) return r.error();
    if (r->size() != 1) return Error("postgres insert signal: no id came back");
    s.id = r->integer(0, 0);
    return {};
}

Result<std::vector<Signal>> PgStore::loadSignals(const std::string& sessionId) {
    auto r = db_.run("SELECT id, session_id, sender_role, sender_id, type, payload, created_at FROM signals "
                     "WHERE session_id = $1 ORDER BY id",
                     {sessionId});
    if (!r) return r.error();
    return collect<Signal>(*r, [](const PgRows& rows, int i) {
        return Signal{rows.integer(i, 0), rows.text(i, 1), rows.text(i, 2), rows.text(i, 3),
                      rows.text(i, 4),    rows.text(i, 5), rows.integer(i, 6)};
    });
}

Status PgStore::deleteSignals(const std::string& sessionId) {
    auto r = db_.run("DELETE FROM signals WHERE session_id = $1", {sessionId});
    if (!r) return r.error();
    purgePending_ = true;
    return {};
}

// A vacuum releases the deleted rows, so their space is written over by new signals; the broker
// calls this once a second, which batches the deletions of busy periods.
Status PgStore::purgeDeleted() {
    if (!purgePending_) return {};
    if (auto st = db_.exec("VACUUM signals"); !st) return wrap("purge deleted signals", st.error());
    purgePending_ = false;
    return {};
}

Result<int64_t> PgStore::externalChangeCounter() {
    auto r = db_.run("SELECT n FROM client_changes");
    if (!r) return r.error();
    if (r->size() != 1) return Error("postgres client changes: the counter row is missing");
    return r->integer(0, 0) - ownClientWrites_;
}

#undef VELKOR_CLIENT_COLS
#undef VELKOR_SESSION_COLS

}  // namespace velkor::broker
