#include "client_registry.h"

#include <algorithm>
#include <cstring>

#include "broker_state.h"

#include "core/crypto.h"

namespace velkor::broker {

Status ClientRegistry::load() {
    auto clients = store_.loadClients();
    if (!clients) return wrap("load clients", clients.error());
    byId_.clear();
    byRoleMachine_.clear();
    for (auto& c : clients.value()) index(std::move(c));
    auto counter = store_.externalChangeCounter();
    if (counter) changeCounter_ = counter.value();
    return {};
}

Client& ClientRegistry::index(Client c) {
    byRoleMachine_[key(c.role, c.machineId)] = c.id;
    std::string id = c.id;
    return byId_[id] = std::move(c);
}

void ClientRegistry::forget(const std::string& id) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    auto machine = byRoleMachine_.find(key(it->second.role, it->second.machineId));
    if (machine != byRoleMachine_.end() && machine->second == id) byRoleMachine_.erase(machine);
    dirty_.erase(id);
    byId_.erase(it);
}

Result<const Client*> ClientRegistry::lookup(const std::string& id) {
    if (auto it = byId_.find(id); it != byId_.end()) return &it->second;
    if (!shared_ || id.empty()) return nullptr;
    // Registered through another broker since this one loaded (or heard of) it.
    auto stored = store_.findClient(id);
    if (!stored) return wrap("find client", stored.error());
    if (!stored->has_value()) return nullptr;
    return &index(std::move(**stored));
}

const Client* ClientRegistry::find(const std::string& id) {
    auto c = lookup(id);
    if (c) return c.value();
    serverLog(c.error().text());
    return nullptr;
}

const Client* ClientRegistry::findWithPresence(const std::string& id, int64_t now) {
    const Client* c = find(id);
    if (!c || !shared_ || isOnline(*c, now)) return c;
    // Its heartbeats may go to another broker, which saves them every second.
    auto stored = store_.findClient(id);
    if (!stored) {
        serverLog("find client: " + stored.error().text());
    } else if (stored->has_value() && (*stored)->lastSeen > c->lastSeen) {
        byId_.at(id).lastSeen = (*stored)->lastSeen;
    }
    return c;
}

const Client* ClientRegistry::authenticate(const Credentials& creds) {
    if (creds.clientId.empty() || creds.secret.empty()) return nullptr;
    const Client* c = find(creds.clientId);
    return c && secretMatches(*c, creds.secret) ? c : nullptr;
}

Result<std::string> ClientRegistry::newId() const {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto bytes = randomBytes(4);
        if (!bytes) return bytes.error();
        uint32_t v = 0;
        std::memcpy(&v, bytes->data(), sizeof v);
        std::string id = std::to_string(100000 + v % 900000);
        if (!byId_.contains(id)) return id;
    }
    return Error("no free client ID left");
}

Result<ClientRegistry::Registration> ClientRegistry::registerExisting(Client& c, const std::string& displayName,
                                                                       const std::string& presentedSecret, int64_t now) {
    if (secretMatches(c, presentedSecret)) {
        Client updated = c;
        updated.displayName = displayName;
        updated.lastSeen = now;
        if (auto st = store_.updateClient(updated); !st) return wrap("update client", st.error());
        c = std::move(updated);
        dirty_.erase(c.id);
    }
    return Registration{c, ""};
}

Result<ClientRegistry::Registration> ClientRegistry::registerClient(const std::string& role,
                                                                     const std::string& displayName,
                                                                     const std::string& machineId,
                                                                     const std::string& presentedSecret) {
    const int64_t now = nowMs();
    if (auto it = byRoleMachine_.find(key(role, machineId)); it != byRoleMachine_.end()) {
        return registerExisting(byId_.at(it->second), displayName, presentedSecret, now);
    }
    // Another broker's registration of this machine may not have reached this one yet.
    auto storedFor = [&]() -> Result<Client*> {
        if (!shared_) return nullptr;
        auto stored = store_.findClientByMachine(role, machineId);
        if (!stored) return wrap("find client", stored.error());
        if (!stored->has_value()) return nullptr;
        return &index(std::move(**stored));
    };
    auto known = storedFor();
    if (!known) return known.error();
    if (known.value()) return registerExisting(*known.value(), displayName, presentedSecret, now);

    auto secret = newClientSecret();
    if (!secret) return wrap("new client", secret.error());
    // Brokers sharing the store may pick the same new ID, or register the same machine, at the
    // same moment: the store refuses the second insert, which then looks again.
    for (int attempt = 0;; ++attempt) {
        auto id = newId();
        if (!id) return wrap("new client", id.error());
        Client c{id.value(), role, displayName, machineId, hashSecret(secret.value()), now, now, now};
        auto inserted = store_.insertClient(c);
        if (inserted) {
            index(c);
            return Registration{std::move(c), std::move(secret.value())};
        }
        if (!shared_ || attempt == 2) return wrap("insert client", inserted.error());
        auto again = storedFor();
        if (!again) return again.error();
        if (again.value()) return registerExisting(*again.value(), displayName, presentedSecret, now);
    }
}

void ClientRegistry::touch(const std::string& id, int64_t now) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    it->second.lastSeen = now;
    dirty_.insert(id);
}

Status ClientRegistry::flushLastSeen() {
    if (dirty_.empty()) return {};
    std::vector<std::pair<std::string, int64_t>> seen;
    seen.reserve(dirty_.size());
    for (const auto& id : dirty_) {
        if (auto it = byId_.find(id); it != byId_.end()) seen.emplace_back(id, it->second.lastSeen);
    }
    if (auto st = store_.saveLastSeen(seen); !st) return wrap("save last seen", st.error());
    dirty_.clear();
    return {};
}

Result<bool> ClientRegistry::reloadIfChanged() {
    auto counter = store_.externalChangeCounter();
    if (!counter) return counter.error();
    if (counter.value() == changeCounter_) return false;
    changeCounter_ = counter.value();
    if (auto st = reloadAll(); !st) return st.error();
    return true;
}

Status ClientRegistry::reloadAll() {
    auto clients = store_.loadClients();
    if (!clients) return wrap("reload clients", clients.error());
    std::unordered_map<std::string, int64_t> seen;
    for (const auto& [id, c] : byId_) seen[id] = c.lastSeen;
    byId_.clear();
    byRoleMachine_.clear();
    for (auto& c : clients.value()) {
        if (auto it = seen.find(c.id); it != seen.end() && it->second > c.lastSeen) c.lastSeen = it->second;
        index(std::move(c));
    }
    std::erase_if(dirty_, [&](const std::string& id) { return !byId_.contains(id); });
    return {};
}

Status ClientRegistry::refresh(const std::string& id) {
    auto stored = store_.findClient(id);
    if (!stored) return wrap("refresh client " + id, stored.error());
    if (!stored->has_value()) {
        forget(id);
        return {};
    }
    Client c = std::move(**stored);
    if (auto it = byId_.find(id); it != byId_.end()) {
        c.lastSeen = std::max(c.lastSeen, it->second.lastSeen);
        if (key(c.role, c.machineId) != key(it->second.role, it->second.machineId)) forget(id);
    }
    index(std::move(c));
    return {};
}

}  // namespace velkor::broker
