#include "pg_db.h"

#include <charconv>
#include <cstdlib>

namespace velkor::broker {
namespace {

std::string connError(PGconn* c) {
    std::string text = c ? PQerrorMessage(c) : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string PgRows::text(int row, int col) const {
    const char* p = PQgetvalue(r_.get(), row, col);
    return p ? std::string(p, static_cast<size_t>(PQgetlength(r_.get(), row, col))) : std::string();
}

int64_t PgRows::integer(int row, int col) const {
    const char* p = PQgetvalue(r_.get(), row, col);
    int64_t v = 0;
    if (p) std::from_chars(p, p + PQgetlength(r_.get(), row, col), v);
    return v;
}

double PgRows::real(int row, int col) const {
    const char* p = PQgetvalue(r_.get(), row, col);
    return p ? std::strtod(p, nullptr) : 0.0;
}

int64_t PgRows::affected() const {
    const char* p = r_ ? PQcmdTuples(r_.get()) : nullptr;
    int64_t v = 0;
    if (p && *p) std::from_chars(p, p + std::char_traits<char>::length(p), v);
    return v;
}

Result<PgConnection> PgConnection::connect(const std::string& conninfo, int connectTimeoutSeconds) {
    // The connection string comes after the timeout, so a connect_timeout of its own wins.
    const std::string timeout = std::to_string(connectTimeoutSeconds);
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), conninfo.c_str(), nullptr};
    PgConnection conn(PQconnectdbParams(keys, values, 1));
    if (!conn.conn_ || PQstatus(conn.conn_.get()) != CONNECTION_OK) {
        return Error("connect to PostgreSQL " + redactConninfo(conninfo) + ": " + connError(conn.conn_.get()));
    }
    // Notices (e.g. "relation already exists, skipping") are not worth a log line.
    PQsetNoticeProcessor(conn.conn_.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

Result<PgRows> PgConnection::check(PGresult* raw, std::string_view what) {
    PgResultHandle r(raw);
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return PgRows(std::move(r));
    std::string text = r ? PQresultErrorMessage(r.get()) : "";
    if (text.empty()) text = connError(conn_.get());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (PQstatus(conn_.get()) == CONNECTION_BAD) {
        // The server went away: the next call starts on a fresh connection, whose statements
        // are prepared anew.
        prepared_.clear();
        PQreset(conn_.get());
        setupPending_ = !sessionValues_.empty();
    }
    return Error("postgres " + std::string(what) + ": " + text);
}

Status PgConnection::setUp() {
    if (!setupPending_) return {};
    for (const auto& [name, value] : sessionValues_) {
        if (auto st = applySessionValue(name, value); !st) return st;
    }
    setupPending_ = false;
    return {};
}

Result<PgRows> PgConnection::run(const char* sql, std::initializer_list<PgParam> params) {
    if (auto st = setUp(); !st) return st.error();
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        std::string name = "s" + std::to_string(prepared_.size() + 1);
        auto prep = check(PQprepare(conn_.get(), name.c_str(), sql, 0, nullptr), "prepare");
        if (!prep) return prep.error();
        it = prepared_.emplace(sql, std::move(name)).first;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // PostgreSQL text holds no NUL byte; cutting the value there would store something else.
        if (p.text().find('\0') != std::string_view::npos) return Error("postgres query: a text value holds a NUL byte");
        values.push_back(p.text().data());
    }
    return check(PQexecPrepared(conn_.get(), it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                nullptr, nullptr, 0),
                 "query");
}

Status PgConnection::exec(const char* sql) {
    if (auto st = setUp(); !st) return st;
    auto r = check(PQexec(conn_.get(), sql), "exec");
    if (!r) return r.error();
    return {};
}

Status PgConnection::applySessionValue(const std::string& name, const std::string& value) {
    const char* values[] = {name.c_str(), value.c_str()};
    auto r = check(PQexecParams(conn_.get(), "SELECT set_config($1, $2, false)", 2, nullptr, values, nullptr, nullptr, 0),
                   "set " + name);
    if (!r) return r.error();
    return {};
}

Status PgConnection::setSessionValue(const std::string& name, const std::string& value) {
    if (auto st = applySessionValue(name, value); !st) return st;
    sessionValues_.emplace_back(name, value);
    return {};
}

std::string redactConninfo(std::string_view conninfo) {
    std::string out(conninfo);
    // URL form: scheme://user:password@host...
    if (auto scheme = out.find("://"); scheme != std::string::npos) {
        auto at = out.find('@', scheme + 3);
        auto colon = out.find(':', scheme + 3);
        if (at != std::string::npos && colon != std::string::npos && colon < at) {
            out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // Key/value form or URL query: password=...
    for (size_t pos = out.find("password="); pos != std::string::npos; pos = out.find("password=", pos + 1)) {
        size_t start = pos + 9;
        size_t end = out.find_first_of(" &", start);
        out.replace(start, (end == std::string::npos ? out.size() : end) - start, "***");
    }
    return out;
}

bool isPostgresUrl(std::string_view value) {
    return value.starts_with("postgres://") || value.starts_with("postgresql://");
}

}  // namespace velkor::broker
