#include "client_registry.h"

#include <cstring>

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

void ClientRegistry::index(Client c) {
    byRoleMachine_[key(c.role, c.machineId)] = c.id;
    std::string id = c.id;
    byId_[id] = std::move(c);
}

const Client* ClientRegistry::find(const std::string& id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &it->second;
}

const Client* ClientRegistry::authenticate(const Credentials& creds) const {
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

Result<ClientRegistry::Registration> ClientRegistry::registerClient(const std::string& role,
                                                                     const std::string& displayName,
                                                                     const std::string& machineId,
                                                                     const std::string& presentedSecret) {
    const int64_t now = nowMs();
    if (auto it = byRoleMachine_.find(key(role, machineId)); it != byRoleMachine_.end()) {
        Client& c = byId_.at(it->second);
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
    auto id = newId();
    if (!id) return wrap("new client", id.error());
    auto secret = newClientSecret();
    if (!secret) return wrap("new client", secret.error());
    Client c{id.value(), role, displayName, machineId, hashSecret(secret.value()), now, now, now};
    if (auto st = store_.insertClient(c); !st) return wrap("insert client", st.error());
    index(c);
    return Registration{std::move(c), std::move(secret.value())};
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
    return true;
}

}  // namespace velkor::broker
