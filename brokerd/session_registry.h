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
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "asio.h"
#include "db_pool.h"
#include "mailbox.h"
#include "shared_store.h"

namespace velkor::broker {

struct SessionLimits {
    size_t maxSignals = 1000;           // per session
    size_t maxSessionBytes = 8 << 20;   // payload bytes per session
};

// Storage calls go through the pool (db_pool.h) and are awaited; memory is touched only on the
// service thread, between awaits, so every method finds its session again by ID after an await
// (another request may have ended it meanwhile). Statuses only move forward (pending, accepted,
// then rejected or finished): an answer read before a later change never moves one back, and a
// session that ended here is not taken in again from such an answer.
class SessionRegistry {
public:
    struct OpenSession {
        Session record;
        std::shared_ptr<Mailbox> mailbox;
        int64_t lastActivity = 0;  // the viewer's last signal read or post, or the last change
        bool behind = false;       // another broker added signals that the mailbox lacks
        uint64_t behindMark = 0;   // counts the events that set `behind`
    };

    SessionRegistry(DbPool& db, bool shared, SessionLimits limits) : db_(db), shared_(shared), limits_(limits) {}

    // Reads the open sessions with their signals; at start-up, before the pool's workers run.
    Status load();

    awaitable<Result<Session>> create(std::string agentId, std::string viewerId);
    // Open sessions from memory, anything else from the store (an open one then joins memory).
    awaitable<Result<std::optional<Session>>> find(std::string id);
    // Valid until the next await.
    OpenSession* findOpen(const std::string& id);
    // Open sessions of an agent with the given status (pending or accepted), newest first.
    std::vector<Session> openForAgent(const std::string& agentId, std::string_view status, size_t limit) const;

    // Accept and reject a pending session; they answer the session as it stands afterwards:
    // when another request or broker changed it first, that state.
    awaitable<Result<Session>> accept(std::string id);
    awaitable<Result<Session>> reject(std::string id, std::string reason);
    // Finishes a session in any state but finished; a finished one is answered unchanged.
    awaitable<Result<Session>> finish(Session s, std::string reason);

    // Brings a mailbox that is behind up to date (a reader calls this before reading).
    awaitable<Status> catchUp(std::string id);
    // The viewer read or posted signals now (the idle timeout counts from this).
    void noteViewerActivity(OpenSession& s, int64_t now);
    // Writes the activity noted since the last call (shared store only).
    awaitable<Status> flushActivity();
    // The activity noted since the last flush, now counted as written (the final flush).
    std::vector<std::pair<std::string, int64_t>> takeActivity();

    // Another broker's changes: the session's status changed or it was created; signals were
    // added to it; or events may have been lost (reread every open session).
    awaitable<Status> refresh(std::string id);
    awaitable<Status> signalsAdded(std::string id);
    awaitable<Status> resync();

    enum class PostError { None, TooMany, TooLarge, Gone };
    // Appends a signal to an open session; `rejected` tells why when it is refused.
    awaitable<Result<Signal>> post(std::string id, std::string senderRole, std::string senderId, std::string type,
                                   std::string payload, PostError& rejected);

    // Finishes pending sessions older than `pendingTimeoutMs` ("pending_timeout") and accepted
    // ones without signal traffic for `idleTimeoutMs` ("idle_timeout"); 0 disables either.
    // Answers how many it finished.
    awaitable<Result<size_t>> expire(int64_t now, int64_t pendingTimeoutMs, int64_t idleTimeoutMs);

    size_t openCount() const { return open_.size(); }

private:
    // Takes an open session from the store into memory, with its signals.
    awaitable<Status> adopt(Session s);
    void hold(Session s, std::vector<Signal> signals, int64_t lastActivity);
    // Drops an open session from memory: its mailbox closes, waking its long polls.
    void drop(const std::string& id);
    bool endedHere(const std::string& id) const { return ended_.contains(id); }
    // Deletes the signals of a session that this broker ended.
    awaitable<void> deleteSignals(std::string id);
    // Stores `next` when the stored status is still `from`; nullopt when another request or
    // broker changed it first (memory then holds the stored state).
    awaitable<Result<std::optional<Session>>> save(Session next, std::string from);
    // Finishes `s` when its stored status is still the one it has here; nullopt when not.
    awaitable<Result<std::optional<Session>>> finishFrom(Session s, std::string reason);
    // The session as it stands (after a lost race).
    awaitable<Result<Session>> current(std::string id);

    DbPool& db_;
    const bool shared_;  // false: this broker is the store's only one
    std::unordered_set<std::string> activityDirty_;
    SessionLimits limits_;
    std::unordered_map<std::string, OpenSession> open_;
    std::unordered_map<std::string, std::vector<std::string>> openByAgent_;
    // Sessions that ended here lately (the newest few thousand), never taken in again.
    std::unordered_set<std::string> ended_;
    std::deque<std::string> endedOrder_;
};

}  // namespace velkor::broker
