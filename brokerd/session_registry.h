#pragma once
// Sessions and their mailboxes. Open sessions (pending or accepted) live in memory with their
// signals, because agents poll their pending list every second and both sides poll signals
// without pause; every change is written to the store before it is answered. A session that is
// rejected or finished leaves memory, its mailbox closes (waking its long polls) and its signals
// are deleted; the session record itself stays in the store.
//
// On a store shared with other brokers (shared_store.h) memory mirrors the open sessions of all
// of them: each change is made in the store only when the stored status is still the one seen
// here; the other brokers' changes arrive through refresh() and signalsAdded(), and a session
// unknown here is read from the store when asked for.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mailbox.h"
#include "shared_store.h"
#include "store.h"

namespace velkor::broker {

struct SessionLimits {
    size_t maxSignals = 1000;           // per session
    size_t maxSessionBytes = 8 << 20;   // payload bytes per session
};

class SessionRegistry {
public:
    struct OpenSession {
        Session record;
        std::shared_ptr<Mailbox> mailbox;
        int64_t lastActivity = 0;  // the viewer's last signal read or post, or the last change
        bool behind = false;       // another broker added signals that the mailbox lacks
    };

    SessionRegistry(Store& store, SessionLimits limits) : store_(store), shared_(store.shared()), limits_(limits) {}

    Status load();

    Result<Session> create(const std::string& agentId, const std::string& viewerId);
    // Open sessions from memory, anything else from the store (an open one then joins memory).
    Result<std::optional<Session>> find(const std::string& id);
    OpenSession* findOpen(const std::string& id);
    // Open sessions of an agent with the given status (pending or accepted), newest first.
    std::vector<Session> openForAgent(const std::string& agentId, std::string_view status, size_t limit) const;

    // Accept and reject answer the session as it stands afterwards: when another broker changed
    // it first, that state (and `s` may be gone from memory).
    Result<Session> accept(OpenSession& s);
    Result<Session> reject(OpenSession& s, const std::string& reason);
    // Finishes a session in any state but finished; a finished one is answered unchanged.
    Result<Session> finish(Session s, const std::string& reason);

    // Brings a mailbox that is behind up to date (a reader calls this before reading).
    Status catchUp(OpenSession& s);
    // The viewer read or posted signals now (the idle timeout counts from this).
    void noteViewerActivity(OpenSession& s, int64_t now);
    // Writes the activity noted since the last call (shared store only).
    Status flushActivity();

    // Another broker's changes: the session's status changed or it was created; signals were
    // added to it; or events may have been lost (reread every open session).
    Status refresh(const std::string& id);
    Status signalsAdded(const std::string& id);
    Status resync();

    enum class PostError { None, TooMany, TooLarge, Gone };
    // Appends a signal; `rejected` tells why when the session's limits refuse it.
    Result<Signal> post(OpenSession& s, const std::string& senderRole, const std::string& senderId,
                        const std::string& type, const std::string& payload, PostError& rejected);

    // Finishes pending sessions older than `pendingTimeoutMs` ("pending_timeout") and accepted
    // ones without signal traffic for `idleTimeoutMs` ("idle_timeout"); 0 disables either.
    // Answers how many it finished.
    Result<size_t> expire(int64_t now, int64_t pendingTimeoutMs, int64_t idleTimeoutMs);

    size_t openCount() const { return open_.size(); }

private:
    // Takes an open session from the store into memory, with its signals.
    Status adopt(Session s);
    // Drops an open session from memory: its mailbox closes, waking its long polls.
    void drop(const std::string& id);
    // Deletes the signals of a session that this broker ended.
    void deleteSignals(const std::string& id);
    // Stores `next` when the stored status is still `from`; nullopt when another broker changed
    // it first (memory then holds the stored state).
    Result<std::optional<Session>> save(Session next, std::string_view from);
    // Finishes `s` when its stored status is still the one it has here; nullopt when not.
    Result<std::optional<Session>> finishFrom(const Session& s, const std::string& reason);
    // The session as it stands (after a lost race).
    Result<Session> current(const std::string& id);

    Store& store_;
    SharedStore* shared_;  // null: this broker is the store's only one
    std::unordered_set<std::string> activityDirty_;
    SessionLimits limits_;
    std::unordered_map<std::string, OpenSession> open_;
    std::unordered_map<std::string, std::vector<std::string>> openByAgent_;
};

}  // namespace velkor::broker
