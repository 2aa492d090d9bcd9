#pragma once
// Every registered client, held in memory (the pending-list and signal paths check credentials
// on each request) and written through to the store. Heartbeat times are saved in batches.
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
    explicit ClientRegistry(Store& store) : store_(store) {}

    Status load();

    const Client* find(const std::string& id) const;
    // The client named by the credentials when its secret matches; nullptr otherwise.
    const Client* authenticate(const Credentials& creds) const;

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

    size_t size() const { return byId_.size(); }

private:
    static std::string key(const std::string& role, const std::string& machineId) { return role + '\n' + machineId; }
    Result<std::string> newId() const;
    void index(Client c);

    Store& store_;
    std::unordered_map<std::string, Client> byId_;
    std::unordered_map<std::string, std::string> byRoleMachine_;
    std::unordered_set<std::string> dirty_;
    int64_t changeCounter_ = -1;
};

}  // namespace velkor::broker
