#pragma once
// Storage in a PostgreSQL database, for deployments where several broker instances share one
// database (shared_store.h). The broker creates the tables and brings them up to date on start.
#include <atomic>
#include <memory>
#include <string>

#include "pg_db.h"
#include "shared_store.h"
#include "store.h"

namespace velkor::broker {

struct PgLimits {
    int statementTimeoutSeconds = 5;  // a serving store's statements fail after this long (0: never)
    int connectTimeoutSeconds = 5;    // connecting and reconnecting give up after this long
};

class PgStore final : public Store, public SharedStore {
public:
    // Connects (a libpq URL or connection string) and brings the schema up to date. A `serving`
    // store (a broker's) gets an instance ID that names its changes for the other brokers.
    static Result<std::unique_ptr<PgStore>> open(const std::string& conninfo, bool serving = false, PgLimits limits = PgLimits());
    // One more connection of the same broker (same instance ID and limits), for its pool.
    Result<std::unique_ptr<PgStore>> openSibling() const;

    Result<std::vector<Client>> loadClients() override;
    Result<std::optional<Client>> findClient(const std::string& id) override;
    Result<std::optional<Client>> findClientByMachine(const std::string& role, const std::string& machineId) override;
    Status insertClient(const Client& c) override;
    Status updateClient(const Client& c) override;
    Result<bool> deleteClient(const std::string& id) override;
    Status saveLastSeen(const std::vector<std::pair<std::string, int64_t>>& seen) override;

    Status insertSession(const Session& s) override;
    Result<bool> updateSession(const Session& s, std::string_view fromStatus) override;
    Result<std::optional<Session>> findSession(const std::string& id) override;
    Result<std::vector<Session>> loadOpenSessions() override;
    Result<std::vector<Session>> listSessions(const SessionFilter& f) override;

    Status appendSignal(Signal& s) override;
    Result<std::vector<Signal>> loadSignals(const std::string& sessionId) override;
    Status deleteSignals(const std::string& sessionId) override;
    Status purgeDeleted() override;

    Result<int64_t> externalChangeCounter() override;
    SharedStore* shared() override { return this; }

    const std::string& instanceId() const override { return instanceId_; }
    const std::string& conninfo() const override { return conninfo_; }
    Result<int64_t> appendSignalCounted(Signal& s) override;
    Result<std::vector<Signal>> loadSignalsAfter(const std::string& sessionId, int64_t afterId) override;
    Status saveActivity(const std::vector<std::pair<std::string, int64_t>>& activity) override;
    Result<int64_t> activity(const std::string& sessionId) override;
    Result<double> takeRateToken(const std::string& kind, const std::string& key, double burst,
                                 double perMinute) override;
    Status pruneRateBuckets(const std::string& kind, double burst, double perMinute) override;

private:
    PgStore(PgConnection conn, std::string conninfo, PgLimits limits)
        : db_(std::move(conn)), conninfo_(std::move(conninfo)), limits_(limits) {}
    Status migrate();
    // Names this connection's changes and bounds its statements (a serving store's).
    Status setUpServing();
    // Runs a write to the clients table; counts it as this store's own change when it succeeded.
    Result<PgRows> clientWrite(const char* sql, std::initializer_list<PgParam> params);

    PgConnection db_;
    std::string conninfo_;
    PgLimits limits_;
    std::string instanceId_ = "-";  // "-": not a broker (the admin command)
    // Deleted signal rows wait for a vacuum (shared by the connections of one broker).
    std::shared_ptr<std::atomic<bool>> purgePending_ = std::make_shared<std::atomic<bool>>(false);
    // Every statement on the clients table (other than heartbeat times) adds one to a counter in
    // the database; the ones made through this store are subtracted, leaving other processes'.
    int64_t ownClientWrites_ = 0;
};

}  // namespace velkor::broker
