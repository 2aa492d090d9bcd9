#include "session_registry.h"

#include <algorithm>

#include "core/crypto.h"

namespace velkor::broker {

Status SessionRegistry::load() {
    auto sessions = store_.loadOpenSessions();
    if (!sessions) return wrap("load sessions", sessions.error());
    const int64_t now = nowMs();
    for (auto& s : sessions.value()) {
        auto signals = store_.loadSignals(s.id);
        if (!signals) return wrap("load signals", signals.error());
        openByAgent_[s.agentId].push_back(s.id);
        std::string id = s.id;
        open_[id] = OpenSession{std::move(s), std::make_shared<Mailbox>(std::move(signals.value())), now};
    }
    return {};
}

Result<Session> SessionRegistry::create(const std::string& agentId, const std::string& viewerId) {
    auto id = randomHex(16);
    if (!id) return wrap("new session", id.error());
    const int64_t now = nowMs();
    Session s{id.value(), agentId, viewerId, std::string(status::kPending), "", "", now, now, 0};
    if (auto st = store_.insertSession(s); !st) return wrap("insert session", st.error());
    openByAgent_[agentId].push_back(s.id);
    open_[s.id] = OpenSession{s, std::make_shared<Mailbox>(), now};
    return s;
}

Result<std::optional<Session>> SessionRegistry::find(const std::string& id) {
    if (auto it = open_.find(id); it != open_.end()) return std::optional<Session>(it->second.record);
    return store_.findSession(id);
}

SessionRegistry::OpenSession* SessionRegistry::findOpen(const std::string& id) {
    auto it = open_.find(id);
    return it == open_.end() ? nullptr : &it->second;
}

std::vector<Session> SessionRegistry::openForAgent(const std::string& agentId, std::string_view status,
                                                   size_t limit) const {
    std::vector<Session> out;
    auto it = openByAgent_.find(agentId);
    if (it == openByAgent_.end()) return out;
    // Ids are kept in creation order; walk backwards for newest first.
    for (auto id = it->second.rbegin(); id != it->second.rend() && out.size() < limit; ++id) {
        const Session& s = open_.at(*id).record;
        if (s.status == status) out.push_back(s);
    }
    return out;
}

Result<Session> SessionRegistry::save(Session updated) {
    updated.updatedAt = nowMs();
    if (auto st = store_.updateSession(updated); !st) return wrap("update session", st.error());
    return updated;
}

Result<Session> SessionRegistry::accept(OpenSession& s) {
    Session next = s.record;
    next.status = status::kAccepted;
    auto saved = save(std::move(next));
    if (!saved) return saved;
    s.record = saved.value();
    s.lastActivity = s.record.updatedAt;
    return saved;
}

Result<Session> SessionRegistry::reject(OpenSession& s, const std::string& reason) {
    Session next = s.record;
    next.status = status::kRejected;
    next.rejectReason = reason;
    auto saved = save(std::move(next));
    if (!saved) return saved;
    forget(saved->id);
    return saved;
}

Result<Session> SessionRegistry::finish(const Session& s, const std::string& reason) {
    if (s.status == status::kFinished) return s;
    Session next = s;
    next.status = status::kFinished;
    next.reason = reason;
    next.finishedAt = nowMs();
    auto saved = save(std::move(next));
    if (!saved) return saved;
    forget(saved->id);
    return saved;
}

void SessionRegistry::forget(const std::string& id) {
    auto it = open_.find(id);
    if (it != open_.end()) {
        it->second.mailbox->close();
        auto& ids = openByAgent_[it->second.record.agentId];
        std::erase(ids, id);
        if (ids.empty()) openByAgent_.erase(it->second.record.agentId);
        open_.erase(it);
    }
    // The signals (which may carry passwords and session descriptions) are not kept once the
    // session is over. A failure only leaves rows behind that nothing reads any more.
    (void)store_.deleteSignals(id);
}

Result<Signal> SessionRegistry::post(OpenSession& s, const std::string& senderRole, const std::string& senderId,
                                     const std::string& type, const std::string& payload, PostError& rejected) {
    rejected = PostError::None;
    if (s.mailbox->count() >= limits_.maxSignals) {
        rejected = PostError::TooMany;
        return Error("signal limit reached for this session");
    }
    if (s.mailbox->bytes() + payload.size() + type.size() > limits_.maxSessionBytes) {
        rejected = PostError::TooLarge;
        return Error("signal storage limit reached for this session");
    }
    Signal sig{0, s.record.id, senderRole, senderId, type, payload, nowMs()};
    if (auto st = store_.appendSignal(sig); !st) return wrap("append signal", st.error());
    if (senderRole == "viewer") s.lastActivity = sig.createdAt;  // idle time is the viewer's
    s.mailbox->add(sig);
    return sig;
}

Result<size_t> SessionRegistry::expire(int64_t now, int64_t pendingTimeoutMs, int64_t idleTimeoutMs) {
    std::vector<std::pair<Session, const char*>> due;
    for (const auto& [id, s] : open_) {
        if (s.record.status == status::kPending && pendingTimeoutMs > 0 && now - s.record.createdAt >= pendingTimeoutMs) {
            due.emplace_back(s.record, "pending_timeout");
        } else if (s.record.status == status::kAccepted && idleTimeoutMs > 0 && now - s.lastActivity >= idleTimeoutMs) {
            due.emplace_back(s.record, "idle_timeout");
        }
    }
    size_t n = 0;
    for (const auto& [s, reason] : due) {
        auto r = finish(s, reason);
        if (!r) return r.error();
        ++n;
    }
    return n;
}

}  // namespace velkor::broker
