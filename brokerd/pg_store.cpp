#include "pg_store.h"

#include "core/crypto.h"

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

// Version 2: several brokers on one database. Each change that another broker must see sends a
// notification on "velkor_changes" when it commits: "<kind> <instance> <id>" with kind client,
// session or signal (id: the client or session), instance: the writing broker's
// "velkor.instance" setting, "-" for other writers (the admin command). A signal insert first
// counts the signal in its session's row, which holds that row's lock until commit: inserts into
// one session commit in the order of their ids.
constexpr const char* kSchemaV2 = R"sql(
ALTER TABLE sessions ADD COLUMN signal_count BIGINT NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN active_at BIGINT NOT NULL DEFAULT 0;
UPDATE sessions SET signal_count = (SELECT count(*) FROM signals WHERE signals.session_id = sessions.id)
  WHERE status IN ('pending', 'accepted');
CREATE TABLE rate_buckets (
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  tokens DOUBLE PRECISION NOT NULL,
  at BIGINT NOT NULL,
  PRIMARY KEY (kind, key)
);
CREATE FUNCTION take_rate_token(bucket_kind TEXT, bucket_key TEXT, burst DOUBLE PRECISION,
                                per_minute DOUBLE PRECISION) RETURNS DOUBLE PRECISION LANGUAGE plpgsql AS $$
DECLARE
  now_ms BIGINT := (extract(epoch FROM clock_timestamp()) * 1000)::BIGINT;
  have DOUBLE PRECISION;
BEGIN
  INSERT INTO rate_buckets AS b (kind, key, tokens, at) VALUES (bucket_kind, bucket_key, burst, now_ms)
    ON CONFLICT (kind, key) DO UPDATE
    SET tokens = LEAST(burst, b.tokens + GREATEST(0, now_ms - b.at) * per_minute / 60000.0), at = now_ms
    RETURNING b.tokens INTO have;
  IF have < 1 THEN
    RETURN have - 1;
  END IF;
  UPDATE rate_buckets SET tokens = have - 1 WHERE kind = bucket_kind AND key = bucket_key;
  RETURN have - 1;
END
$$;
CREATE FUNCTION change_source() RETURNS TEXT LANGUAGE sql STABLE AS $$
  SELECT COALESCE(NULLIF(current_setting('velkor.instance', true), ''), '-')
$$;
CREATE FUNCTION notify_client_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'DELETE' THEN
    PERFORM pg_notify('velkor_changes', 'client ' || change_source() || ' ' || OLD.id);
  ELSE
    PERFORM pg_notify('velkor_changes', 'client ' || change_source() || ' ' || NEW.id);
  END IF;
  RETURN NULL;
END
$$;
CREATE TRIGGER clients_notify AFTER INSERT OR DELETE OR UPDATE OF display_name, secret_hash, secret_issued_at
  ON clients FOR EACH ROW EXECUTE FUNCTION notify_client_change();
CREATE FUNCTION notify_session_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('velkor_changes', 'session ' || change_source() || ' ' || NEW.id);
  RETURN NULL;
END
$$;
CREATE TRIGGER sessions_notify AFTER INSERT OR UPDATE OF status ON sessions
  FOR EACH ROW EXECUTE FUNCTION notify_session_change();
CREATE FUNCTION notify_signal() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('velkor_changes', 'signal ' || change_source() || ' ' || NEW.session_id);
  RETURN NULL;
END
$$;
CREATE TRIGGER signals_notify AFTER INSERT ON signals FOR EACH ROW EXECUTE FUNCTION notify_signal();
INSERT INTO broker_schema VALUES (2);
)sql";

constexpr int kSchemaVersion = 2;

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

Signal signalFrom(const PgRows& r, int i) {
    return Signal{r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4), r.text(i, 5), r.integer(i, 6)};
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

Status PgStore::setUpServing() {
    if (auto st = db_.setSessionValue("velkor.instance", instanceId_); !st) return st;
    // A database that stops answering holds up the requests waiting for it and the pool's
    // connection: no statement waits longer than this (it then fails, and the request with it).
    return db_.setSessionValue("statement_timeout", std::to_string(limits_.statementTimeoutSeconds * 1000));
}

Result<std::unique_ptr<PgStore>> PgStore::openSibling() const {
    auto conn = PgConnection::connect(conninfo_, limits_.connectTimeoutSeconds);
    if (!conn) return conn.error();
    std::unique_ptr<PgStore> store(new PgStore(std::move(conn.value()), conninfo_, limits_));
    store->instanceId_ = instanceId_;
    store->purgePending_ = purgePending_;
    if (instanceId_ != "-") {
        if (auto st = store->setUpServing(); !st) return wrap("open " + redactConninfo(conninfo_), st.error());
    }
    return store;
}

Result<std::unique_ptr<PgStore>> PgStore::open(const std::string& conninfo, bool serving, PgLimits limits) {
    auto conn = PgConnection::connect(conninfo, limits.connectTimeoutSeconds);
    if (!conn) return conn.error();
    std::unique_ptr<PgStore> store(new PgStore(std::move(conn.value()), conninfo, limits));
    const std::string where = "open " + redactConninfo(conninfo);
    if (serving) {
        // Other brokers on this database tell their own changes from this one's by this name.
        auto id = randomHex(8);
        if (!id) return wrap(where, id.error());
        store->instanceId_ = id.value();
        if (auto st = store->setUpServing(); !st) return wrap(where, st.error());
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
    if (have < 2) {
        if (auto st = db_.exec(kSchemaV2); !st) return fail(st.error());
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

Result<std::optional<Client>> PgStore::findClientByMachine(const std::string& role, const std::string& machineId) {
    auto r = db_.run("SELECT " VELKOR_CLIENT_COLS " FROM clients WHERE role = $1 AND machine_id = $2", {role, machineId});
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

Result<bool> PgStore::updateSession(const Session& s, std::string_view fromStatus) {
    const std::string from(fromStatus);
    auto r = db_.run("UPDATE sessions SET status = $1, reason = $2, reject_reason = $3, updated_at = $4, "
                     "finished_at = $5 WHERE id = $6 AND status = $7",
                     {s.status, s.reason, s.rejectReason, s.updatedAt, s.finishedAt, s.id, from});
    if (!r) return r.error();
    return r->affected() > 0;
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
    auto position = appendSignalCounted(s);
    if (!position) return position.error();
    if (position.value() == 0) return Error("postgres insert signal: session " + s.sessionId + " is not open");
    return {};
}

Result<int64_t> PgStore::appendSignalCounted(Signal& s) {
    // The session's row is counted first: its lock, held to the commit, makes a second insert
    // into the session wait before drawing its id.
    auto r = db_.run("WITH counted AS (UPDATE sessions SET signal_count = signal_count + 1 WHERE id = $1 "
                     "AND status IN ('pending', 'accepted') RETURNING signal_count) "
                     "INSERT INTO signals (session_id, sender_role, sender_id, type, payload, created_at) "
                     "SELECT $1::text, $2::text, $3::text, $4::text, $5::text, $6::bigint FROM counted "
                     "RETURNING id, (SELECT signal_count FROM counted)",
                     {s.sessionId, s.senderRole, s.senderId, s.type, s.payload, s.createdAt});
    if (!r) return r.error();
    if (r->size() == 0) return int64_t{0};
    s.id = r->integer(0, 0);
    return r->integer(0, 1);
}

Result<std::vector<Signal>> PgStore::loadSignalsAfter(const std::string& sessionId, int64_t afterId) {
    auto r = db_.run("SELECT id, session_id, sender_role, sender_id, type, payload, created_at FROM signals "
                     "WHERE session_id = $1 AND id > $2 ORDER BY id",
                     {sessionId, afterId});
    if (!r) return r.error();
    return collect<Signal>(*r, signalFrom);
}

Status PgStore::saveActivity(const std::vector<std::pair<std::string, int64_t>>& activity) {
    if (activity.empty()) return {};
    auto r = db_.run("UPDATE sessions AS s SET active_at = GREATEST(s.active_at, v.at) "
                     "FROM unnest($1::text[], $2::bigint[]) AS v(id, at) WHERE s.id = v.id",
                     {textArray(activity, true), textArray(activity, false)});
    if (!r) return r.error();
    return {};
}

Result<int64_t> PgStore::activity(const std::string& sessionId) {
    auto r = db_.run("SELECT active_at FROM sessions WHERE id = $1", {sessionId});
    if (!r) return r.error();
    return r->size() == 0 ? int64_t{0} : r->integer(0, 0);
}

Result<double> PgStore::takeRateToken(const std::string& kind, const std::string& key, double burst, double perMinute) {
    auto r = db_.run("SELECT take_rate_token($1, $2, $3::float8, $4::float8)",
                     {kind, key, std::to_string(burst), std::to_string(perMinute)});
    if (!r) return r.error();
    if (r->size() != 1) return Error("postgres rate limit: no answer");
    return r->real(0, 0);
}

Status PgStore::pruneRateBuckets(const std::string& kind, double burst, double perMinute) {
    auto r = db_.run("DELETE FROM rate_buckets WHERE kind = $1 AND tokens + "
                     "GREATEST(0, (extract(epoch FROM clock_timestamp()) * 1000)::bigint - at) * $3::float8 / 60000.0 "
                     ">= $2::float8",
                     {kind, std::to_string(burst), std::to_string(perMinute)});
    if (!r) return r.error();
    return {};
}

Result<std::vector<Signal>> PgStore::loadSignals(const std::string& sessionId) {
    auto r = db_.run("SELECT id, session_id, sender_role, sender_id, type, payload, created_at FROM signals "
                     "WHERE session_id = $1 ORDER BY id",
                     {sessionId});
    if (!r) return r.error();
    return collect<Signal>(*r, signalFrom);
}

Status PgStore::deleteSignals(const std::string& sessionId) {
    auto r = db_.run("DELETE FROM signals WHERE session_id = $1", {sessionId});
    if (!r) return r.error();
    *purgePending_ = true;
    return {};
}

// A vacuum releases the deleted rows, so their space is written over by new signals; the broker
// calls this once a second, which batches the deletions of busy periods.
Status PgStore::purgeDeleted() {
    if (!purgePending_->exchange(false)) return {};
    if (auto st = db_.exec("VACUUM signals"); !st) {
        *purgePending_ = true;
        return wrap("purge deleted signals", st.error());
    }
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
