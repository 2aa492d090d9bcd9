#pragma once
// Every registered client, held in memory (the pending-list and signal paths check credentials
// on each request) and written through to the store. Heartbeat times are saved in batches.
//
// On a store shared with other brokers, memory is a cache: a client unknown here is looked up
// in the store, the other brokers' changes arrive through refresh(), and a client that looks
// offline here is asked about again (another broker may have had its heartbeats).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "auth.h"
#include "store.h"

namespace velkor::broker {

class ClientRegistry {
public:
    explicit ClientRegistry(Store& store) : store_(store), shared_(store.shared() != nullptr) {}

    Status load();

    // The client, or nullptr when there is none. Pointers stay valid until refresh() or a reload
    // drops the client (never while a request is being handled).
    Result<const Client*> lookup(const std::string& id);
    // lookup() with a storage failure logged and answered as no client.
    const Client* find(const std::string& id);
    // find() with the last-seen time brought up to date when the client looks offline here.
    const Client* findWithPresence(const std::string& id, int64_t now);
    // The client named by the credentials when its secret matches; nullptr otherwise.
    const Client* authenticate(const Credentials& creds);

    struct Registration {
        Client client;
        std::string secret;  // non-empty only when this registration created the client
    };
    // Creates the client for (role, machine ID), or answers the existing one. An existing client
    // takes the new display name and counts as seen only when `presentedSecret` is its secret.
    Result<Registration> registerClient(const std::string& role, const std::string& displayName,
                                        const std::string& machineId, const std::string& presentedSecret);

    // Marks a client seen now; the time reaches the store with the next flush.
    void touch(const std::string& id, int64_t now);
    Status flushLastSeen();

    // Picks up clients changed by another process (the admin command): rereads the table when
    // the store reports outside changes. Answers whether it reread.
    Result<bool> reloadIfChanged();
    // Rereads one client (changed by another broker): takes the stored record, or forgets it.
    Status refresh(const std::string& id);
    // Rereads every client; last-seen times never move back.
    Status reloadAll();

    size_t size() const { return byId_.size(); }

private:
    static std::string key(const std::string& role, const std::string& machineId) { return role + '\n' + machineId; }
    Result<std::string> newId() const;
    Client& index(Client c);
    void forget(const std::string& id);
    // The answer to registering an existing client.
    Result<Registration> registerExisting(Client& c, const std::string& displayName, const std::string& presentedSecret,
                                          int64_t now);

    Store& store_;
    const bool shared_;
    std::unordered_map<std::string, Client> byId_;
    std::unordered_map<std::string, std::string> byRoleMachine_;
    std::unordered_set<std::string> dirty_;
    int64_t changeCounter_ = -1;
};

}  // namespace velkor::broker
