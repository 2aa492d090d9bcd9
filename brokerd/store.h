#pragma once
// Storage behind the broker's in-memory state. Every change is written through before the
// broker answers, so a restart loses at most the last few seconds of heartbeat times (which
// are saved in batches). SQLite is the embedded default; another backend implements the same
// interface. A store object is one connection, used by one thread at a time: the broker's
// storage pool gives each of its worker threads one (db_pool.h). A store that several brokers
// share answers shared() with what they need to see each other's changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "model.h"

namespace velkor::broker {

class SharedStore;

struct SessionFilter {
    std::string agentId;   // empty: any
    std::string viewerId;  // empty: any
    std::string status;    // empty: any
    int limit = 50;        // newest first
};

class Store {
public:
    virtual ~Store() = default;

    virtual Result<std::vector<Client>> loadClients() = 0;
    virtual Result<std::optional<Client>> findClient(const std::string& id) = 0;
    virtual Result<std::optional<Client>> findClientByMachine(const std::string& role, const std::string& machineId) = 0;
    virtual Status insertClient(const Client& c) = 0;
    // Rewrites display name, secret hash, issue time and last-seen time.
    virtual Status updateClient(const Client& c) = 0;
    // Answers whether a client was deleted.
    virtual Result<bool> deleteClient(const std::string& id) = 0;
    virtual Status saveLastSeen(const std::vector<std::pair<std::string, int64_t>>& seen) = 0;

    virtual Status insertSession(const Session& s) = 0;
    // Rewrites status, reasons and times when the stored status is still `fromStatus`; answers
    // false (changing nothing) when it is not, e.g. because another broker changed it first.
    virtual Result<bool> updateSession(const Session& s, std::string_view fromStatus) = 0;
    virtual Result<std::optional<Session>> findSession(const std::string& id) = 0;
    // Sessions that are pending or accepted.
    virtual Result<std::vector<Session>> loadOpenSessions() = 0;
    virtual Result<std::vector<Session>> listSessions(const SessionFilter& f) = 0;

    // Stores a signal and sets its id.
    virtual Status appendSignal(Signal& s) = 0;
    virtual Result<std::vector<Signal>> loadSignals(const std::string& sessionId) = 0;
    virtual Status deleteSignals(const std::string& sessionId) = 0;
    // Removes what deleteSignals deleted from every file of the store (a write-ahead log
    // included), so no copy of a payload stays on disk. deleteSignals does this at once; when
    // that could not finish (another process reading), the broker calls this again every second.
    virtual Status purgeDeleted() = 0;

    // A number that changes whenever another process (the admin command) has changed the data.
    virtual Result<int64_t> externalChangeCounter() = 0;

    // The calls for brokers sharing this store; nullptr when it serves one broker only.
    virtual SharedStore* shared() { return nullptr; }
};

}  // namespace velkor::broker
