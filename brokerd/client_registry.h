#pragma once
// Every registered client, held in memory (the pending-list and signal paths check credentials
// on each request) and written through to the store. Heartbeat times are saved in batches.
//
// Storage calls go through the pool (db_pool.h) and are awaited; memory is touched only on the
// service thread, between awaits. Answers are copies, so a client that another request drops
// meanwhile leaves no dangling reference behind.
//
// On a store shared with other brokers, memory is a cache: a client unknown here is looked up
// in the store, the other brokers' changes arrive through refresh(), and a client that looks
// offline here is asked about again (another broker may have had its heartbeats).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "asio.h"
#include "auth.h"
#include "db_pool.h"

namespace velkor::broker {

class ClientRegistry {
public:
    ClientRegistry(DbPool& db, bool shared) : db_(db), shared_(shared) {}

    // Reads every client; at start-up, before the pool's workers run.
    Status load();

    // The client as held in memory, or nullptr (no storage call). Valid until the next await.
    const Client* cached(const std::string& id) const;
    // The client, or none; a client unknown here is read from a shared store.
    awaitable<Result<std::optional<Client>>> lookup(std::string id);
    // lookup() with a storage failure logged and answered as no client.
    awaitable<std::optional<Client>> find(std::string id);
    // find() with the last-seen time brought up to date when the client looks offline here.
    awaitable<std::optional<Client>> findWithPresence(std::string id, int64_t now);
    // The client named by the credentials when its secret matches; none otherwise.
    awaitable<std::optional<Client>> authenticate(Credentials creds);

    struct Registration {
        Client client;
        std::string secret;  // non-empty only when this registration created the client
    };
    // Creates the client for (role, machine ID), or answers the existing one. An existing client
    // takes the new display name and counts as seen only when `presentedSecret` is its secret.
    awaitable<Result<Registration>> registerClient(std::string role, std::string displayName, std::string machineId,
                                                   std::string presentedSecret);

    // Marks a client seen now; the time reaches the store with the next flush.
    void touch(const std::string& id, int64_t now);
    awaitable<Status> flushLastSeen();
    // The last-seen times noted since the last flush, now counted as flushed (for the final
    // flush at shutdown, made without the pool's workers).
    std::vector<std::pair<std::string, int64_t>> takeLastSeen();

    // Picks up clients changed by another process (the admin command): rereads the table when
    // the store reports outside changes. Answers whether it reread.
    awaitable<Result<bool>> reloadIfChanged();
    // Rereads one client (changed by another broker): takes the stored record, or forgets it.
    awaitable<Status> refresh(std::string id);
    // Rereads every client; last-seen times never move back.
    awaitable<Status> reloadAll();

    size_t size() const { return byId_.size(); }

private:
    static std::string key(const std::string& role, const std::string& machineId) { return role + '\n' + machineId; }
    Result<std::string> newId() const;
    Client& index(Client c);
    // Takes a client read from the store unless memory holds it already (then that one).
    Client& adopt(Client c);
    void forget(const std::string& id);
    void replaceAll(std::vector<Client> clients);
    // The answer to registering an existing client.
    awaitable<Result<Registration>> registerExisting(Client c, std::string displayName, std::string presentedSecret,
                                                     int64_t now);

    DbPool& db_;
    const bool shared_;
    std::unordered_map<std::string, Client> byId_;
    std::unordered_map<std::string, std::string> byRoleMachine_;
    std::unordered_set<std::string> dirty_;
    int64_t changeCounter_ = -1;
};

}  // namespace velkor::broker
