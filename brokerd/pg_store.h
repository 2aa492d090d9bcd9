#pragma once
// Storage in a PostgreSQL database, for deployments where several broker instances share one
// database. The broker creates the tables and brings them up to date on start.
#include <memory>
#include <string>

#include "pg_db.h"
#include "store.h"

namespace velkor::broker {

class PgStore final : public Store {
public:
    // Connects (a libpq URL or connection string) and brings the schema up to date. With
    // `exclusive` the store holds a lock for the life of its connection and refuses to open while
    // another holds it: one broker serves a database (the admin command opens it beside one).
    static Result<std::unique_ptr<PgStore>> open(const std::string& conninfo, bool exclusive = false);

    Result<std::vector<Client>> loadClients() override;
    Result<std::optional<Client>> findClient(const std::string& id) override;
    Status insertClient(const Client& c) override;
    Status updateClient(const Client& c) override;
    Result<bool> deleteClient(const std::string& id) override;
    Status saveLastSeen(const std::vector<std::pair<std::string, int64_t>>& seen) override;

    Status insertSession(const Session& s) override;
    Status updateSession(const Session& s) override;
    Result<std::optional<Session>> findSession(const std::string& id) override;
    Result<std::vector<Session>> loadOpenSessions() override;
    Result<std::vector<Session>> listSessions(const SessionFilter& f) override;

    Status appendSignal(Signal& s) override;
    Result<std::vector<Signal>> loadSignals(const std::string& sessionId) override;
    Status deleteSignals(const std::string& sessionId) override;
    Status purgeDeleted() override;

    Result<int64_t> externalChangeCounter() override;

private:
    explicit PgStore(PgConnection conn) : db_(std::move(conn)) {}
    Status migrate();
    // Runs a write to the clients table; counts it as this store's own change when it succeeded.
    Result<PgRows> clientWrite(const char* sql, std::initializer_list<PgParam> params);

    PgConnection db_;
    bool purgePending_ = false;  // deleted signal rows wait for a vacuum
    // Every statement on the clients table (other than heartbeat times) adds one to a counter in
    // the database; the ones made through this store are subtracted, leaving other processes'.
    int64_t ownClientWrites_ = 0;
};

}  // namespace velkor::broker
