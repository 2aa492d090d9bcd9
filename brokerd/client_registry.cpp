/*
 * Keeps every client in memory, indexed by ID and by role plus machine ID, and writes changes to
 * the store through the pool's awaited calls. Registration looks in memory, then in a shared
 * store, and either answers the known client or inserts a new one with a random six-digit ID,
 * looking again when an insert is refused. Heartbeats only update memory and mark the ID dirty;
 * flushLastSeen() saves the dirty IDs in one batch and marks them again on failure. Reloads and
 * refreshes take records from the store but never move a last-seen time back.
 */
#include "client_registry.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "broker_state.h"

#include "core/crypto.h"

namespace velkor::broker {

using SeenBatch = std::vector<std::pair<std::string, int64_t>>;

Status ClientRegistry::load() {
    auto clients = db_.now([](Store& s) { return s.loadClients(); });
    if (!clients) return wrap("load clients", clients.error());
    byId_.clear();
    byRoleMachine_.clear();
    for (auto& c : clients.value()) index(std::move(c));
    auto counter = db_.now([](Store& s) { return s.externalChangeCounter(); });
    // A failed counter read is not an error here; changeCounter_ keeps its previous value.
    if (counter) changeCounter_ = counter.value();
    return {};
}

Client& ClientRegistry::index(Client c) {
    // The machine key always points to the client indexed last for that role and machine.
    byRoleMachine_[key(c.role, c.machineId)] = c.id;
    // The ID is copied first because the right side of the assignment, which moves `c`, is
    // evaluated before the map lookup.
    std::string id = c.id;
    return byId_[id] = std::move(c);
}

Client& ClientRegistry::adopt(Client c) {
    // The copy in memory wins, so a last-seen time that has not been flushed is not replaced by
    // the stored one.
    if (auto it = byId_.find(c.id); it != byId_.end()) return it->second;
    return index(std::move(c));
}

void ClientRegistry::forget(const std::string& id) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    auto machine = byRoleMachine_.find(key(it->second.role, it->second.machineId));
    // The machine entry is erased only while it still names this ID, since another client may have
    // taken that key.
    if (machine != byRoleMachine_.end() && machine->second == id) byRoleMachine_.erase(machine);
    dirty_.erase(id);
    byId_.erase(it);
}

const Client* ClientRegistry::cached(const std::string& id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &it->second;
}

awaitable<Result<std::optional<Client>>> ClientRegistry::lookup(std::string id) {
    if (const Client* c = cached(id)) co_return std::optional<Client>(*c);
    // An unshared store is fully loaded into memory, so a miss there means the client does not
    // exist; an empty ID never reaches the store.
    if (!shared_ || id.empty()) co_return std::optional<Client>();
    // Registered through another broker since this one loaded (or heard of) it.
    const auto storedQuery = [id](Store& s) { return s.findClient(id); };
    auto stored = co_await db_.call(storedQuery);
    if (!stored) co_return wrap("find client", stored.error());
    if (!stored->has_value()) co_return std::optional<Client>();
    // adopt() answers the copy in memory if another request added the client during the await.
    co_return std::optional<Client>(adopt(std::move(**stored)));
}

awaitable<std::optional<Client>> ClientRegistry::find(std::string id) {
    if (const Client* c = cached(id)) co_return *c;
    auto c = co_await lookup(std::move(id));
    if (c) co_return std::move(c.value());
    // A storage failure is logged and answered as no client.
    serverLog(c.error().text());
    co_return std::nullopt;
}

awaitable<std::optional<Client>> ClientRegistry::findWithPresence(std::string id, int64_t now) {
    std::optional<Client> c = co_await find(id);
    // The store is asked only when it is shared and the client looks offline by the time held
    // here.
    if (!c || !shared_ || isOnline(*c, now)) co_return c;
    // Its heartbeats may go to another broker, which saves them every second.
    const auto storedQuery = [id](Store& s) { return s.findClient(id); };
    auto stored = co_await db_.call(storedQuery);
    if (!stored) {
        serverLog("find client: " + stored.error().text());
    } else if (stored->has_value() && (*stored)->lastSeen > c->lastSeen) {
        c->lastSeen = (*stored)->lastSeen;
        // The entry may have been forgotten or touched during the await, so it is looked up again
        // and its time only moves forward.
        if (auto it = byId_.find(id); it != byId_.end()) it->second.lastSeen = std::max(it->second.lastSeen, c->lastSeen);
    }
    co_return c;
}

awaitable<std::optional<Client>> ClientRegistry::authenticate(Credentials creds) {
    // A missing ID or secret fails without any storage call.
    if (creds.clientId.empty() || creds.secret.empty()) co_return std::nullopt;
    std::optional<Client> c;
    if (const Client* held = cached(creds.clientId)) c = *held;
    else c = co_await find(creds.clientId);
    if (c && secretMatches(*c, creds.secret)) co_return c;
    co_return std::nullopt;
}

Result<std::string> ClientRegistry::newId() const {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto bytes = randomBytes(4);
        if (!bytes) return bytes.error();
        uint32_t v = 0;
        std::memcpy(&v, bytes->data(), sizeof v);
        // Four random bytes are reduced to 100000–999999; v = 1234567 gives 100000 + 334567 =
        // 434567. Only memory is checked, and the store's refused insert catches clashes with IDs
        // it holds.
        std::string id = std::to_string(100000 + v % 900000);
        if (!byId_.contains(id)) return id;
    }
    // Reached only after 1000 drawn IDs were all taken.
    return Error("no free client ID left");
}

awaitable<Result<ClientRegistry::Registration>> ClientRegistry::registerExisting(Client c, std::string displayName,
                                                                                  std::string presentedSecret,
                                                                                  int64_t now) {
    // A wrong secret answers the existing client unchanged and writes nothing; the empty secret in
    // Registration tells the caller no new secret was made.
    if (secretMatches(c, presentedSecret)) {
        c.displayName = displayName;
        c.lastSeen = std::max(c.lastSeen, now);
        const auto stQuery = [c](Store& s) { return s.updateClient(c); };
        auto st = co_await db_.call(stQuery);
        if (!st) co_return wrap("update client", st.error());
        // The client may have been dropped during the await; a touch made meanwhile is kept by
        // taking the later time.
        if (auto it = byId_.find(c.id); it != byId_.end()) {
            it->second.displayName = c.displayName;
            it->second.lastSeen = std::max(it->second.lastSeen, c.lastSeen);
            dirty_.erase(c.id);
        }
    }
    co_return Registration{std::move(c), ""};
}

awaitable<Result<ClientRegistry::Registration>> ClientRegistry::registerClient(std::string role,
                                                                                std::string displayName,
                                                                                std::string machineId,
                                                                                std::string presentedSecret) {
    const int64_t now = nowMs();
    // A single secret is drawn before the loop and reused by every attempt.
    auto secret = newClientSecret();
    if (!secret) co_return wrap("new client", secret.error());
    // Registrations of the same machine or with the same new ID may meet (on this broker while
    // one waits for the store, or on brokers sharing it): the store refuses the second insert,
    // which then looks again.
    for (int attempt = 0;; ++attempt) {
        std::optional<Client> known;
        // A machine key is present only while its ID is in byId_, which makes at() valid; the copy
        // is taken because awaits follow.
        if (auto it = byRoleMachine_.find(key(role, machineId)); it != byRoleMachine_.end()) known = byId_.at(it->second);
        if (!known && shared_) {
            // Another broker's registration of this machine may not have reached this one yet.
            const auto storedQuery = [role, machineId](Store& s) { return s.findClientByMachine(role, machineId); };
            auto stored = co_await db_.call(storedQuery);
            if (!stored) co_return wrap("find client", stored.error());
            if (stored->has_value()) known = adopt(std::move(**stored));
        }
        // A known client is never given a new secret.
        if (known) co_return co_await registerExisting(std::move(*known), displayName, presentedSecret, now);

        auto id = newId();
        if (!id) co_return wrap("new client", id.error());
        // The last three fields all take the same moment `now`.
        Client c{id.value(), role, displayName, machineId, hashSecret(secret.value()), now, now, now};
        const auto insertedQuery = [c](Store& s) { return s.insertClient(c); };
        auto inserted = co_await db_.call(insertedQuery);
        if (inserted) {
            // Memory is indexed only after the store accepted the insert.
            index(c);
            co_return Registration{std::move(c), secret.value()};
        }
        // Attempts 0 and 1 loop back and look again, finding the registration that won; a third
        // refusal is returned as the error.
        if (attempt == 2) co_return wrap("insert client", inserted.error());
    }
}

// Unknown IDs are ignored; the time reaches the store only with the next flush.
void ClientRegistry::touch(const std::string& id, int64_t now) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    it->second.lastSeen = now;
    dirty_.insert(id);
}

SeenBatch ClientRegistry::takeLastSeen() {
    SeenBatch seen;
    seen.reserve(dirty_.size());
    for (const auto& id : dirty_) {
        // IDs forgotten since they were marked are skipped.
        if (auto it = byId_.find(id); it != byId_.end()) seen.emplace_back(id, it->second.lastSeen);
    }
    dirty_.clear();
    return seen;
}

awaitable<Status> ClientRegistry::flushLastSeen() {
    // The batch sits behind a shared pointer, so copies of the query lambda share it rather than
    // copying the batch.
    auto seen = std::make_shared<const SeenBatch>(takeLastSeen());
    // With nothing marked, no storage call is made.
    if (seen->empty()) co_return Status();
    const auto stQuery = [seen](Store& s) { return s.saveLastSeen(*seen); };
    auto st = co_await db_.call(stQuery);
    if (st) co_return Status();
    // Tried again with the next flush.
    for (const auto& entry : *seen) {
        // Only clients still known are marked again; their times are read afresh at the next
        // flush.
        if (byId_.contains(entry.first)) dirty_.insert(entry.first);
    }
    co_return wrap("save last seen", st.error());
}

awaitable<Result<bool>> ClientRegistry::reloadIfChanged() {
    const auto counterQuery = [](Store& s) { return s.externalChangeCounter(); };
    auto counter = co_await db_.call(counterQuery);
    if (!counter) co_return counter.error();
    if (counter.value() == changeCounter_) co_return false;
    changeCounter_ = counter.value();
    auto st = co_await reloadAll();
    if (!st) co_return st.error();
    co_return true;
}

void ClientRegistry::replaceAll(std::vector<Client> clients) {
    // Times held in memory are noted before clearing, so a newer one survives the reread.
    std::unordered_map<std::string, int64_t> seen;
    for (const auto& [id, c] : byId_) seen[id] = c.lastSeen;
    byId_.clear();
    byRoleMachine_.clear();
    for (auto& c : clients) {
        if (auto it = seen.find(c.id); it != seen.end() && it->second > c.lastSeen) c.lastSeen = it->second;
        index(std::move(c));
    }
    // Dirty marks for clients no longer in the table are dropped.
    std::erase_if(dirty_, [&](const std::string& id) { return !byId_.contains(id); });
}

awaitable<Status> ClientRegistry::reloadAll() {
    const auto clientsQuery = [](Store& s) { return s.loadClients(); };
    auto clients = co_await db_.call(clientsQuery);
    if (!clients) co_return wrap("reload clients", clients.error());
    replaceAll(std::move(clients.value()));
    co_return Status();
}

awaitable<Status> ClientRegistry::refresh(std::string id) {
    const auto storedQuery = [id](Store& s) { return s.findClient(id); };
    auto stored = co_await db_.call(storedQuery);
    if (!stored) co_return wrap("refresh client " + id, stored.error());
    if (!stored->has_value()) {
        // A client that is gone from the store is dropped from both indexes and from the dirty
        // set.
        forget(id);
        co_return Status();
    }
    Client c = std::move(**stored);
    if (auto it = byId_.find(id); it != byId_.end()) {
        c.lastSeen = std::max(c.lastSeen, it->second.lastSeen);
        // When the role or machine changed, the old machine entry is removed before index() adds
        // the new one; `c` already carries the later last-seen time.
        if (key(c.role, c.machineId) != key(it->second.role, it->second.machineId)) forget(id);
    }
    index(std::move(c));
    co_return Status();
}

}  // namespace velkor::broker
