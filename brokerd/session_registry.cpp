/*
 * Keeps the open sessions in memory, each with its record, a mailbox of its signals and its last
 * viewer activity, along with per-agent id lists in creation order and a bounded set of ids ended
 * here. Every change goes to storage through db_ first and reaches memory only after it succeeds.
 * Status changes are conditional on the status they start from, and a lost race refreshes the held
 * copy from storage. With a shared store, sessions created or changed by other brokers are adopted
 * or refreshed on demand or from events, signals are caught up by id, and viewer activity is
 * batched out for idle checks across brokers.
 */
#include "session_registry.h"

#include <algorithm>

#include "core/crypto.h"

namespace velkor::broker {
namespace {

using Batch = std::vector<std::pair<std::string, int64_t>>;
// Ids ended here are remembered up to this many, and the oldest is forgotten first.
constexpr size_t kEndedKept = 4096;

// Statuses in the order a session goes through them.
int rank(std::string_view status) {
    // Pending ranks 0, accepted 1 and every other status 2; a held record is only replaced by one
    // of equal or higher rank, so a stale read of pending never undoes an accepted session.
    if (status == status::kPending) return 0;
    if (status == status::kAccepted) return 1;
    return 2;
}

Error notActive(const std::string& id) { return Error("session " + id + " is not active"); }

}  // namespace

// Reads synchronously at startup, with one signals query per open session; any failure aborts the
// whole load, and every idle clock starts now.
Status SessionRegistry::load() {
    auto sessions = db_.now([](Store& s) { return s.loadOpenSessions(); });
    if (!sessions) return wrap("load sessions", sessions.error());
    for (auto& s : sessions.value()) {
        const std::string id = s.id;
        auto signals = db_.now([&id](Store& st) { return st.loadSignals(id); });
        if (!signals) return wrap("load signals", signals.error());
        hold(std::move(s), std::move(signals.value()), nowMs());
    }
    return {};
}

void SessionRegistry::hold(Session s, std::vector<Signal> signals, int64_t lastActivity) {
    // Kept in creation order: a session adopted late goes before newer ones.
    auto& ids = openByAgent_[s.agentId];
    // The loop below scans back from the end past newer sessions, so a new session usually lands
    // at the end at once, while one created at 20 goes between those created at 10 and 30.
    auto pos = ids.end();
    while (pos != ids.begin() && open_.at(*(pos - 1)).record.createdAt > s.createdAt) --pos;
    ids.insert(pos, s.id);
    // The id is copied first because s is moved into the map value in the same statement that
    // indexes the map.
    std::string id = s.id;
    open_[id] = OpenSession{std::move(s), std::make_shared<Mailbox>(std::move(signals)), lastActivity};
}

awaitable<Status> SessionRegistry::adopt(Session s) {
    const std::string id = s.id;
    const auto signalsQuery = [id](Store& st) { return st.loadSignals(id); };
    auto signals = co_await db_.call(signalsQuery);
    if (!signals) co_return wrap("load signals", signals.error());
    // Another request may have taken it in meanwhile, or ended it.
    if (open_.contains(id) || endedHere(id)) co_return Status();
    // The idle timeout starts afresh: this broker has not seen the viewer yet.
    hold(std::move(s), std::move(signals.value()), nowMs());
    co_return Status();
}

awaitable<Result<Session>> SessionRegistry::create(std::string agentId, std::string viewerId) {
    // A randomHex failure fails the create before anything is stored.
    auto id = randomHex(16);
    if (!id) co_return wrap("new session", id.error());
    const int64_t now = nowMs();
    Session s{id.value(), agentId, viewerId, std::string(status::kPending), "", "", now, now, 0};
    const auto stQuery = [s](Store& store) { return store.insertSession(s); };
    auto st = co_await db_.call(stQuery);
    if (!st) co_return wrap("insert session", st.error());
    // The session is held only after the insert succeeded, so a storage error leaves no trace in
    // memory.
    hold(s, {}, now);
    co_return s;
}

awaitable<Result<std::optional<Session>>> SessionRegistry::find(std::string id) {
    // A held session answers without touching storage.
    if (auto it = open_.find(id); it != open_.end()) co_return std::optional<Session>(it->second.record);
    const auto storedQuery = [id](Store& st) { return st.findSession(id); };
    auto stored = co_await db_.call(storedQuery);
    // Storage's answer is returned as it is for errors, for a single broker, and when the session
    // is missing or closed.
    if (!stored || !shared_ || !stored->has_value() || !(*stored)->open()) co_return stored;
    // Checked again because the await may have let an event or another request take the session
    // in.
    if (auto it = open_.find(id); it != open_.end()) co_return std::optional<Session>(it->second.record);
    if (endedHere(id)) co_return stored;
    // Created through another broker, whose event has not arrived yet.
    auto st = co_await adopt(**stored);
    if (!st) co_return st.error();
    co_return stored;
}

SessionRegistry::OpenSession* SessionRegistry::findOpen(const std::string& id) {
    auto it = open_.find(id);
    return it == open_.end() ? nullptr : &it->second;
}

// Returns at most limit sessions of the given status for the agent, newest first; an unknown agent
// gives an empty list.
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

awaitable<Result<std::optional<Session>>> SessionRegistry::save(Session next, std::string from) {
    next.updatedAt = nowMs();
    const auto storedQuery = [next, from](Store& st) { return st.updateSession(next, from); };
    // The update is conditional on the status from; a false answer means storage no longer holds
    // that status, so the held copy is refreshed and an empty optional tells the caller it lost
    // the race.
    auto stored = co_await db_.call(storedQuery);
    if (!stored) co_return wrap("update session", stored.error());
    if (stored.value()) co_return std::optional<Session>(std::move(next));
    auto st = co_await refresh(next.id);
    if (!st) co_return st.error();
    co_return std::optional<Session>();
}

awaitable<Result<Session>> SessionRegistry::current(std::string id) {
    auto s = co_await find(id);
    if (!s) co_return s.error();
    // A session that is neither held nor stored is an error, not an empty answer.
    if (!s->has_value()) co_return Error("session " + id + " is no longer stored");
    co_return std::move(**s);
}

awaitable<Result<Session>> SessionRegistry::accept(std::string id) {
    OpenSession* s = findOpen(id);
    // When the session is not held here, nothing is changed and the current state is answered;
    // find may adopt it from a shared store on the way.
    if (!s) co_return co_await current(id);
    Session next = s->record;
    next.status = status::kAccepted;
    // Accepting only succeeds from pending; a session accepted or finished meanwhile makes save
    // answer empty, and the current state is returned instead.
    auto saved = co_await save(std::move(next), std::string(status::kPending));
    if (!saved) co_return saved.error();
    if (!saved->has_value()) co_return co_await current(id);
    // Looked up again after the await; the saved record is taken in only while the held one is not
    // past accepted, and the idle clock starts at the acceptance.
    if (OpenSession* held = findOpen(id); held && rank(held->record.status) <= rank(status::kAccepted)) {
        held->record = **saved;
        held->lastActivity = held->record.updatedAt;
    }
    co_return std::move(**saved);
}

awaitable<Result<Session>> SessionRegistry::reject(std::string id, std::string reason) {
    OpenSession* s = findOpen(id);
    if (!s) co_return co_await current(id);
    Session next = s->record;
    next.status = status::kRejected;
    next.rejectReason = reason;
    auto saved = co_await save(std::move(next), std::string(status::kPending));
    if (!saved) co_return saved.error();
    if (!saved->has_value()) co_return co_await current(id);
    // A rejected session leaves memory at once, and its signals are then deleted from storage
    // before the answer.
    drop(id);
    co_await deleteSignals(id);
    co_return std::move(**saved);
}

awaitable<Result<std::optional<Session>>> SessionRegistry::finishFrom(Session s, std::string reason) {
    Session next = s;
    next.status = status::kFinished;
    next.reason = reason;
    next.finishedAt = nowMs();
    // The update is conditional on the status s had, so it fails if anything changed since s was
    // read.
    auto saved = co_await save(std::move(next), s.status);
    if (saved && saved->has_value()) {
        drop(s.id);
        co_await deleteSignals(s.id);
    }
    co_return saved;
}

awaitable<Result<Session>> SessionRegistry::finish(Session s, std::string reason) {
    // Another request or broker may change the session between reading and writing; then go
    // again from the state it left.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // An already finished session comes back as it is, so a repeated finish is not an error.
        if (s.status == status::kFinished) co_return s;
        auto saved = co_await finishFrom(s, reason);
        if (!saved) co_return saved.error();
        if (saved->has_value()) co_return std::move(**saved);
        // After a lost race the fresh state is read and the finish is retried from it, up to five
        // tries in all.
        auto now = co_await current(s.id);
        if (!now) co_return now.error();
        s = std::move(now.value());
    }
    co_return Error("finish session " + s.id + ": it keeps changing");
}

void SessionRegistry::drop(const std::string& id) {
    auto it = open_.find(id);
    if (it == open_.end()) return;
    it->second.mailbox->close();
    auto& ids = openByAgent_[it->second.record.agentId];
    std::erase(ids, id);
    // An agent with no open sessions loses its entry, so openByAgent_ holds no empty lists.
    if (ids.empty()) openByAgent_.erase(it->second.record.agentId);
    open_.erase(it);
    activityDirty_.erase(id);
    // A second drop of the same id adds nothing; past kEndedKept, the oldest remembered id is
    // forgotten.
    if (ended_.insert(id).second) {
        endedOrder_.push_back(id);
        if (endedOrder_.size() > kEndedKept) {
            ended_.erase(endedOrder_.front());
            endedOrder_.pop_front();
        }
    }
}

awaitable<void> SessionRegistry::deleteSignals(std::string id) {
    // The signals (which may carry passwords and session descriptions) are gone before the end
    // of the session is answered. A failure only leaves rows behind that nothing reads any more.
    const auto deleteQuery = [id](Store& st) { return st.deleteSignals(id); };
    auto deleted = co_await db_.call(deleteQuery);
    (void)deleted;
}

awaitable<Status> SessionRegistry::catchUp(std::string id) {
    OpenSession* s = findOpen(id);
    if (!shared_ || !s) co_return Status();
    const size_t n = s->mailbox->count();
    // The newest held signal id marks where reading resumes; an empty mailbox reads from 0.
    const int64_t last = n == 0 ? 0 : s->mailbox->at(n - 1).id;
    // A snapshot of the event count, compared again after the read.
    const uint64_t mark = s->behindMark;
    const auto moreQuery = [id, last](Store& st) { return st.shared()->loadSignalsAfter(id, last); };
    auto more = co_await db_.call(moreQuery);
    if (!more) co_return wrap("load signals", more.error());
    // The session may have ended during the await, so it is looked up again.
    s = findOpen(id);
    if (!s) co_return Status();
    // Signals of one session commit in id order, so what came meanwhile is only ever newer.
    for (auto& sig : more.value()) s->mailbox->addNewer(std::move(sig));
    // An event that came while reading may name a signal committed after the read.
    if (s->behindMark == mark) s->behind = false;
    co_return Status();
}

void SessionRegistry::noteViewerActivity(OpenSession& s, int64_t now) {
    s.lastActivity = now;
    // Only a shared store needs the activity written out; a single broker checks its own clock.
    if (shared_) activityDirty_.insert(s.record.id);
}

// Ids that ended since they were marked are skipped, and the dirty set is emptied either way.
Batch SessionRegistry::takeActivity() {
    Batch batch;
    batch.reserve(activityDirty_.size());
    for (const auto& id : activityDirty_) {
        if (auto it = open_.find(id); it != open_.end()) batch.emplace_back(id, it->second.lastActivity);
    }
    activityDirty_.clear();
    return batch;
}

awaitable<Status> SessionRegistry::flushActivity() {
    if (!shared_ || activityDirty_.empty()) co_return Status();
    auto batch = std::make_shared<const Batch>(takeActivity());
    const auto stQuery = [batch](Store& s) { return s.shared()->saveActivity(*batch); };
    auto st = co_await db_.call(stQuery);
    if (st) co_return Status();
    // On failure, the ids that are still open are marked again so the next flush retries them, and
    // that flush reads their lastActivity afresh.
    for (const auto& entry : *batch) {
        if (open_.contains(entry.first)) activityDirty_.insert(entry.first);
    }
    co_return wrap("save session activity", st.error());
}

awaitable<Status> SessionRegistry::refresh(std::string id) {
    const auto storedQuery = [id](Store& st) { return st.findSession(id); };
    auto stored = co_await db_.call(storedQuery);
    if (!stored) co_return wrap("refresh session " + id, stored.error());
    // A session missing or closed in storage drops the held copy; drop does nothing when no copy
    // is held.
    if (!stored->has_value() || !(*stored)->open()) {
        drop(id);
        co_return Status();
    }
    if (OpenSession* s = findOpen(id)) {
        // An older stored status never replaces a newer held one.
        if (rank((*stored)->status) >= rank(s->record.status)) s->record = std::move(**stored);
        co_return Status();
    }
    // A session this broker ended is not adopted again.
    if (endedHere(id)) co_return Status();
    co_return co_await adopt(std::move(**stored));
}

awaitable<Status> SessionRegistry::signalsAdded(std::string id) {
    OpenSession* s = findOpen(id);
    if (!s) co_return Status();  // not held here: read whole when first asked for
    // behindMark counts the events, so catchUp can tell whether one came while it was reading.
    s->behind = true;
    ++s->behindMark;
    // Long polls wait for them now; otherwise the next reader fetches them.
    if (s->mailbox->waiters() == 0) co_return Status();
    co_return co_await catchUp(std::move(id));
}

awaitable<Status> SessionRegistry::resync() {
    // Only sessions held before the read may be dropped for missing from it: one created here
    // while it ran may be missing from it too.
    std::unordered_set<std::string> heldBefore;
    for (const auto& entry : open_) heldBefore.insert(entry.first);
    const auto sessionsQuery = [](Store& st) { return st.loadOpenSessions(); };
    auto sessions = co_await db_.call(sessionsQuery);
    if (!sessions) co_return wrap("reload sessions", sessions.error());
    std::unordered_set<std::string> stillOpen;
    for (const auto& s : sessions.value()) stillOpen.insert(s.id);
    std::vector<std::string> gone;
    for (const auto& id : heldBefore) {
        if (!stillOpen.contains(id)) gone.push_back(id);
    }
    // Dropped only once the whole list is known, since drop changes open_.
    for (const auto& id : gone) drop(id);
    for (auto& s : sessions.value()) {
        const std::string id = s.id;
        if (OpenSession* held = findOpen(id)) {
            if (rank(s.status) >= rank(held->record.status)) held->record = std::move(s);
            // Each held session is treated as if new signals were announced, so waiting long polls
            // catch up at once.
            auto st = co_await signalsAdded(id);
            // The first failure ends the resync, and sessions later in the list are left as they
            // were.
            if (!st) co_return st;
        } else if (!endedHere(id)) {
            auto st = co_await adopt(std::move(s));
            if (!st) co_return st;
        }
    }
    co_return Status();
}

awaitable<Result<Signal>> SessionRegistry::post(std::string id, std::string senderRole, std::string senderId,
                                                std::string type, std::string payload, PostError& rejected) {
    // rejected tells the caller why an error came: Gone, TooMany or TooLarge; None together with
    // an error means a storage failure.
    rejected = PostError::None;
    OpenSession* s = findOpen(id);
    if (s && s->behind) {
        // A session that is behind on signals catches up first, so the limits below count every
        // stored signal.
        auto st = co_await catchUp(id);
        if (!st) co_return st.error();
        s = findOpen(id);
    }
    if (!s) {
        rejected = PostError::Gone;
        co_return notActive(id);
    }
    // For example, with maxSignals 100 and 100 signals held, the 101st is refused; the byte check
    // adds this payload and type to the bytes already held.
    if (s->mailbox->count() >= limits_.maxSignals) {
        rejected = PostError::TooMany;
        co_return Error("signal limit reached for this session");
    }
    if (s->mailbox->bytes() + payload.size() + type.size() > limits_.maxSessionBytes) {
        rejected = PostError::TooLarge;
        co_return Error("signal storage limit reached for this session");
    }
    // Shared with the storage call, which sets its id: the payload is not copied.
    auto sig = std::make_shared<Signal>(Signal{0, id, senderRole, senderId, type, std::move(payload), nowMs()});
    if (senderRole == "viewer") noteViewerActivity(*s, sig->createdAt);  // idle time is the viewer's
    if (!shared_) {
        // One connection stores in order, so answers come back in the order of their ids.
        const auto stQuery = [sig](Store& store) { return store.appendSignal(*sig); };
        auto st = co_await db_.call(stQuery);
        if (!st) co_return wrap("append signal", st.error());
        s = findOpen(id);
        if (!s) {
            // The session ended while the signal was stored; its signals are deleted after it.
            rejected = PostError::Gone;
            co_return notActive(id);
        }
        // The mailbox gets the signal only after storage has kept it and given it its id.
        s->mailbox->add(*sig);
        co_return *sig;
    }
    const auto positionQuery = [sig](Store& store) { return store.shared()->appendSignalCounted(*sig); };
    auto position = co_await db_.call(positionQuery);
    if (!position) co_return wrap("append signal", position.error());
    // The counted append answers the signal's position in the session, and 0 when it was not
    // stored.
    if (position.value() == 0) {
        // Another broker ended the session a moment ago.
        rejected = PostError::Gone;
        auto st = co_await refresh(id);
        if (!st) co_return st.error();
        co_return notActive(id);
    }
    s = findOpen(id);
    if (!s) {
        rejected = PostError::Gone;
        co_return notActive(id);
    }
    const auto have = static_cast<int64_t>(s->mailbox->count());
    // For example, with 4 held, position 5 is appended directly, while position 7 means two
    // signals came before it and catchUp reads them together with this one; a lower position adds
    // nothing.
    if (position.value() == have + 1) {
        s->mailbox->addNewer(*sig);
    } else if (position.value() > have + 1) {
        // Signals committed before this one (through other connections or brokers) are not
        // here yet.
        auto st = co_await catchUp(id);
        if (!st) co_return st.error();
    }
    co_return *sig;
}

awaitable<Result<size_t>> SessionRegistry::expire(int64_t now, int64_t pendingTimeoutMs, int64_t idleTimeoutMs) {
    // Due sessions are collected first and finished afterwards, since finishing awaits and drops
    // entries from open_.
    std::vector<std::pair<Session, const char*>> due;
    std::vector<Session> idle;
    for (auto& [id, s] : open_) {
        // A timeout of 0 or less turns its check off; pending age counts from creation, and idle
        // age from lastActivity.
        if (s.record.status == status::kPending && pendingTimeoutMs > 0 && now - s.record.createdAt >= pendingTimeoutMs) {
            due.emplace_back(s.record, "pending_timeout");
        } else if (s.record.status == status::kAccepted && idleTimeoutMs > 0 && now - s.lastActivity >= idleTimeoutMs) {
            if (shared_) idle.push_back(s.record);
            else due.emplace_back(s.record, "idle_timeout");
        }
    }
    for (auto& record : idle) {
        // The viewer may be talking to another broker.
        const std::string id = record.id;
        const auto storedQuery = [id](Store& st) { return st.shared()->activity(id); };
        auto stored = co_await db_.call(storedQuery);
        // A failed read aborts the whole pass and leaves every due session for the next tick.
        if (!stored) co_return wrap("read session activity", stored.error());
        OpenSession* s = findOpen(id);
        if (!s) continue;
        // The later of the two times counts, so activity seen by either broker keeps the session
        // open.
        s->lastActivity = std::max(s->lastActivity, stored.value());
        if (now - s->lastActivity < idleTimeoutMs) continue;
        due.emplace_back(std::move(record), "idle_timeout");
    }
    size_t n = 0;
    for (const auto& entry : due) {
        // Only from the state that timed out: when another request or broker changed it
        // meanwhile, the timeout no longer applies.
        auto r = co_await finishFrom(entry.first, entry.second);
        // An error stops the pass, and sessions already finished in it go uncounted.
        if (!r) co_return r.error();
        // Only sessions this pass actually finished are counted; a session changed meanwhile is
        // skipped.
        if (r->has_value()) ++n;
    }
    co_return n;
}

}  // namespace velkor::broker
