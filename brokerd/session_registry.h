#pragma once
// Sessions and their mailboxes. Open sessions (pending or accepted) live in memory with their
// signals, because agents poll their pending list every second and both sides poll signals
// without pause; every change is written to the store before it is answered. A session that is
// rejected or finished leaves memory, its mailbox closes (waking its long polls) and its signals
// are deleted; the session record itself stays in the store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mailbox.h"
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
    };

    SessionRegistry(Store& store, SessionLimits limits) : store_(store), limits_(limits) {}

    Status load();

    Result<Session> create(const std::string& agentId, const std::string& viewerId);
    // Open sessions from memory, anything else from the store.
    Result<std::optional<Session>> find(const std::string& id);
    OpenSession* findOpen(const std::string& id);
    // Open sessions of an agent with the given status (pending or accepted), newest first.
    std::vector<Session> openForAgent(const std::string& agentId, std::string_view status, size_t limit) const;

    Result<Session> accept(OpenSession& s);
    Result<Session> reject(OpenSession& s, const std::string& reason);
    // Finishes a session in any state but finished; a finished one is answered unchanged.
    Result<Session> finish(const Session& s, const std::string& reason);

    enum class PostError { None, TooMany, TooLarge };
    // Appends a signal; `rejected` tells why when the session's limits refuse it.
    Result<Signal> post(OpenSession& s, const std::string& senderRole, const std::string& senderId,
                        const std::string& type, const std::string& payload, PostError& rejected);

    // Finishes pending sessions older than `pendingTimeoutMs` ("pending_timeout") and accepted
    // ones without signal traffic for `idleTimeoutMs` ("idle_timeout"); 0 disables either.
    // Answers how many it finished.
    Result<size_t> expire(int64_t now, int64_t pendingTimeoutMs, int64_t idleTimeoutMs);

    size_t openCount() const { return open_.size(); }

private:
    void forget(const std::string& id);
    Result<Session> save(Session updated);

    Store& store_;
    SessionLimits limits_;
    std::unordered_map<std::string, OpenSession> open_;
    std::unordered_map<std::string, std::vector<std::string>> openByAgent_;
};

}  // namespace velkor::broker
