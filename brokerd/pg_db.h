#pragma once
// Thin RAII layer over libpq: one owner per connection and per result. Statements are sent with
// their parameters apart from the SQL text (values never become SQL), prepared once per
// connection and kept until the connection is reset.
#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace velkor::broker {

struct PgConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultHandle = std::unique_ptr<PGresult, PgResultClearer>;

// The rows of one answer, read as text (integers parsed on access).
class PgRows {
public:
    PgRows() = default;
    explicit PgRows(PgResultHandle r) : r_(std::move(r)) {}
    int size() const { return r_ ? PQntuples(r_.get()) : 0; }
    std::string text(int row, int col) const;
    int64_t integer(int row, int col) const;
    double real(int row, int col) const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    int64_t affected() const;

private:
    PgResultHandle r_;
};

// One parameter of a statement: text, or a whole number sent as its decimal text. libpq reads
// text parameters up to their terminating NUL, so only terminated texts are accepted.
class PgParam {
public:
    PgParam(const std::string& text) : text_(text) {}
    PgParam(const char* text) : text_(text) {}
    PgParam(int64_t v) : owned_(std::to_string(v)), text_(*owned_) {}
    PgParam(const PgParam& o) : owned_(o.owned_), text_(owned_ ? std::string_view(*owned_) : o.text_) {}
    PgParam& operator=(const PgParam&) = delete;
    std::string_view text() const { return text_; }

private:
    std::optional<std::string> owned_;
    std::string_view text_;
};

class PgConnection {
public:
    // Connects with a libpq connection string or URL ("postgres://user@host:5432/db"). Connecting
    // (and reconnecting after a break) gives up after `connectTimeoutSeconds` unless the
    // connection string sets its own connect_timeout; 0 waits as long as the system does.
    static Result<PgConnection> connect(const std::string& conninfo, int connectTimeoutSeconds = 5);

    // Runs a prepared statement (prepared on first use, keyed by its SQL text's address, so pass
    // string literals). A broken connection is reset for the next call.
    Result<PgRows> run(const char* sql, std::initializer_list<PgParam> params = {});
    // Runs SQL without parameters (schema, transactions, maintenance).
    Status exec(const char* sql);
    // Sets a setting of this connection's session (set_config), again after every reset.
    Status setSessionValue(const std::string& name, const std::string& value);

    PGconn* get() const { return conn_.get(); }

private:
    explicit PgConnection(PGconn* c) : conn_(c) {}
    Result<PgRows> check(PGresult* r, std::string_view what);
    Status applySessionValue(const std::string& name, const std::string& value);
    // Applies the session values again after a reset.
    Status setUp();

    std::unique_ptr<PGconn, PgConnCloser> conn_;
    std::unordered_map<const char*, std::string> prepared_;  // SQL text -> statement name
    std::vector<std::pair<std::string, std::string>> sessionValues_;
    bool setupPending_ = false;
};

// A connection string with any password replaced by "***", for messages.
std::string redactConninfo(std::string_view conninfo);
// Whether a --database value names PostgreSQL ("postgres://", "postgresql://").
bool isPostgresUrl(std::string_view value);

}  // namespace velkor::broker
