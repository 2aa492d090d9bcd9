#pragma once
// The embedded storage: one SQLite database file in WAL mode inside the data folder.
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "sqlite_db.h"
#include "store.h"

namespace velkor::broker {

class SqliteStore final : public Store {
public:
    // Opens (creating when missing) the database and brings its schema up to date.
    static Result<std::unique_ptr<SqliteStore>> open(const std::filesystem::path& file);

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

private:
    explicit SqliteStore(SqliteHandle db) : db_(std::move(db)) {}
    Status migrate();
    // Prepared once per SQL text and kept for the life of the store.
    Result<SqliteStmt*> stmt(const char* sql);

    SqliteHandle db_;
    bool purgePending_ = false;  // deleted rows may still sit in the WAL file
    std::unordered_map<const char*, SqliteStmt> stmts_;
};

}  // namespace velkor::broker
