#include "session_registry.h"

#include <algorithm>

#include "core/crypto.h"

namespace velkor::broker {

Status SessionRegistry::load() {
    auto sessions = store_.loadOpenSessions();
    if (!sessions) return wrap("load sessions", sessions.error());
    for (auto& s : sessions.value()) {
        if (auto st = adopt(std::move(s)); !st) return st;
    }
    return {};
}

Status SessionRegistry::adopt(Session s) {
    auto signals = store_.loadSignals(s.id);
    if (!signals) return wrap("load signals", signals.error());
    // Kept in creation order: a session adopted late goes before newer ones.
    auto& ids = openByAgent_[s.agentId];
    auto pos = ids.end();
    while (pos != ids.begin() && open_.at(*(pos - 1)).record.createdAt > s.createdAt) --pos;
    ids.insert(pos, s.id);
    std::string id = s.id;
    // The idle timeout starts afresh: this broker has not seen the viewer yet.
    open_[id] = OpenSession{std::move(s), std::make_shared<Mailbox>(std::move(signals.value())), nowMs()};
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
    auto stored = store_.findSession(id);
    if (!stored || !shared_ || !stored->has_value() || !(*stored)->open()) return stored;
    // Created through another broker, whose event has not arrived yet.
    if (auto st = adopt(**stored); !st) return st.error();
    return stored;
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

Result<std::optional<Session>> SessionRegistry::save(Session next, std::string_view from) {
    next.updatedAt = nowMs();
    auto stored = store_.updateSession(next, from);
    if (!stored) return wrap("update session", stored.error());
    if (stored.value()) return std::optional<Session>(std::move(next));
    if (auto st = refresh(next.id); !st) return st.error();
    return std::optional<Session>();
}

Result<Session> SessionRegistry::current(const std::string& id) {
    auto s = find(id);
    if (!s) return s.error();
    if (!s->has_value()) return Error("session " + id + " is no longer stored");
    return **s;
}

Result<Session> SessionRegistry::accept(OpenSession& s) {
    Session next = s.record;
    next.status = status::kAccepted;
    const std::string id = s.record.id;
    auto saved = save(std::move(next), status::kPending);
    if (!saved) return saved.error();
    if (!saved->has_value()) return current(id);
    s.record = **saved;
    s.lastActivity = s.record.updatedAt;
    return s.record;
}

Result<Session> SessionRegistry::reject(OpenSession& s, const std::string& reason) {
    const std::string id = s.record.id;
    Session next = s.record;
    next.status = status::kRejected;
    next.rejectReason = reason;
    auto saved = save(std::move(next), status::kPending);
    if (!saved) return saved.error();
    if (!saved->has_value()) return current(id);
    drop(id);
    deleteSignals(id);
    return **saved;
}

Result<std::optional<Session>> SessionRegistry::finishFrom(const Session& s, const std::string& reason) {
    Session next = s;
    next.status = status::kFinished;
    next.reason = reason;
    next.finishedAt = nowMs();
    auto saved = save(std::move(next), s.status);
    if (saved && saved->has_value()) {
        drop(s.id);
        deleteSignals(s.id);
    }
    return saved;
}

Result<Session> SessionRegistry::finish(Session s, const std::string& reason) {
    // Another broker may change the session between reading and writing; then go again from
    // the state it left.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (s.status == status::kFinished) return s;
        auto saved = finishFrom(s, reason);
        if (!saved) return saved.error();
        if (saved->has_value()) return **saved;
        auto now = current(s.id);
        if (!now) return now.error();
        s = std::move(now.value());
    }
    return Error("finish session " + s.id + ": it keeps changing");
}

void SessionRegistry::drop(const std::string& id) {
    auto it = open_.find(id);
    if (it == open_.end()) return;
    it->second.mailbox->close();
    auto& ids = openByAgent_[it->second.record.agentId];
    std::erase(ids, id);
    if (ids.empty()) openByAgent_.erase(it->second.record.agentId);
    open_.erase(it);
    activityDirty_.erase(id);
}

void SessionRegistry::deleteSignals(const std::string& id) {
    // The signals (which may carry passwords and session descriptions) are not kept once the
    // session is over. A failure only leaves rows behind that nothing reads any more.
    (void)store_.deleteSignals(id);
}

Status SessionRegistry::catchUp(OpenSession& s) {
    if (!shared_) return {};
    const size_t n = s.mailbox->count();
    auto more = shared_->loadSignalsAfter(s.record.id, n == 0 ? 0 : s.mailbox->at(n - 1).id);
    if (!more) return wrap("load signals", more.error());
    for (auto& sig : more.value()) s.mailbox->add(std::move(sig));
    s.behind = false;
    return {};
}

void SessionRegistry::noteViewerActivity(OpenSession& s, int64_t now) {
    s.lastActivity = now;
    if (shared_) activityDirty_.insert(s.record.id);
}

Status SessionRegistry::flushActivity() {
    if (!shared_ || activityDirty_.empty()) return {};
    std::vector<std::pair<std::string, int64_t>> batch;
    batch.reserve(activityDirty_.size());
    for (const auto& id : activityDirty_) {
        if (auto it = open_.find(id); it != open_.end()) batch.emplace_back(id, it->second.lastActivity);
    }
    if (auto st = shared_->saveActivity(batch); !st) return wrap("save session activity", st.error());
    activityDirty_.clear();
    return {};
}

Status SessionRegistry::refresh(const std::string& id) {
    auto stored = store_.findSession(id);
    if (!stored) return wrap("refresh session " + id, stored.error());
    if (!stored->has_value() || !(*stored)->open()) {
        drop(id);
        return {};
    }
    if (auto* s = findOpen(id)) {
        s->record = std::move(**stored);
        return {};
    }
    return adopt(std::move(**stored));
}

Status SessionRegistry::signalsAdded(const std::string& id) {
    auto* s = findOpen(id);
    if (!s) return {};  // not held here: read whole when first asked for
    // Long polls wait for them now; otherwise the next reader fetches them.
    if (s->mailbox->waiters() == 0) {
        s->behind = true;
        return {};
    }
    return catchUp(*s);
}

Status SessionRegistry::resync() {
    auto sessions = store_.loadOpenSessions();
    if (!sessions) return wrap("reload sessions", sessions.error());
    std::unordered_set<std::string> stillOpen;
    for (auto& s : sessions.value()) {
        stillOpen.insert(s.id);
        if (auto* held = findOpen(s.id)) {
            held->record = std::move(s);
            if (auto st = signalsAdded(held->record.id); !st) return st;
        } else if (auto st = adopt(std::move(s)); !st) {
            return st;
        }
    }
    std::vector<std::string> gone;
    for (const auto& [id, s] : open_) {
        if (!stillOpen.contains(id)) gone.push_back(id);
    }
    for (const auto& id : gone) drop(id);
    return {};
}

Result<Signal> SessionRegistry::post(OpenSession& s, const std::string& senderRole, const std::string& senderId,
                                     const std::string& type, const std::string& payload, PostError& rejected) {
    rejected = PostError::None;
    if (s.behind) {
        if (auto st = catchUp(s); !st) return st.error();
    }
    if (s.mailbox->count() >= limits_.maxSignals) {
        rejected = PostError::TooMany;
        return Error("signal limit reached for this session");
    }
    if (s.mailbox->bytes() + payload.size() + type.size() > limits_.maxSessionBytes) {
        rejected = PostError::TooLarge;
        return Error("signal storage limit reached for this session");
    }
    Signal sig{0, s.record.id, senderRole, senderId, type, payload, nowMs()};
    if (senderRole == "viewer") noteViewerActivity(s, sig.createdAt);  // idle time is the viewer's
    if (!shared_) {
        if (auto st = store_.appendSignal(sig); !st) return wrap("append signal", st.error());
        s.mailbox->add(sig);
        return sig;
    }
    auto position = shared_->appendSignalCounted(sig);
    if (!position) return wrap("append signal", position.error());
    if (position.value() == 0) {
        // Another broker ended the session a moment ago.
        const std::string id = s.record.id;
        rejected = PostError::Gone;
        if (auto st = refresh(id); !st) return st.error();
        return Error("session " + id + " is not active");
    }
    const auto have = static_cast<int64_t>(s.mailbox->count());
    if (position.value() == have + 1) {
        s.mailbox->add(sig);
    } else if (position.value() > have + 1) {
        // Signals that other brokers committed before this one are not here yet.
        if (auto st = catchUp(s); !st) return st.error();
    }
    return sig;
}

Result<size_t> SessionRegistry::expire(int64_t now, int64_t pendingTimeoutMs, int64_t idleTimeoutMs) {
    std::vector<std::pair<Session, const char*>> due;
    for (auto& [id, s] : open_) {
        if (s.record.status == status::kPending && pendingTimeoutMs > 0 && now - s.record.createdAt >= pendingTimeoutMs) {
            due.emplace_back(s.record, "pending_timeout");
        } else if (s.record.status == status::kAccepted && idleTimeoutMs > 0 && now - s.lastActivity >= idleTimeoutMs) {
            if (shared_) {
                // The viewer may be talking to another broker.
                auto stored = shared_->activity(id);
                if (!stored) return wrap("read session activity", stored.error());
                s.lastActivity = std::max(s.lastActivity, stored.value());
                if (now - s.lastActivity < idleTimeoutMs) continue;
            }
            due.emplace_back(s.record, "idle_timeout");
        }
    }
    size_t n = 0;
    for (const auto& [s, reason] : due) {
        // Only from the state that timed out: when another broker changed it meanwhile, the
        // timeout no longer applies.
        auto r = finishFrom(s, reason);
        if (!r) return r.error();
        if (r->has_value()) ++n;
    }
    return n;
}

}  // namespace velkor::broker
