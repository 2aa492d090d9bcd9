// Sessions: creation by a viewer, listing, status, and the agent's and both sides' decisions.
#include "core/strings.h"
#include "handler_util.h"
#include "handlers.h"
#include "records_json.h"

namespace velkor::broker {
namespace {

Response sessionAnswer(const Session& s) { return jsonResponse({{"session", sessionJson(s)}}); }

Response notFound() { return errorResponse(http::status::not_found, "session not found"); }

Response conflict(const Session& s) {
    return errorResponse(http::status::conflict, "session is " + s.status);
}

// Reads the optional "reason" of a reject or finish body (which may also be empty).
bool reasonFrom(const RequestContext& ctx, std::string& reason, Response& err) {
    auto body = jsonObjectBody(ctx, true, err);
    return body && stringField(*body, "reason", reason, err, 512);
}

}  // namespace

Response handleCreateSession(BrokerState& st, RequestContext& ctx) {
    Response err;
    const Client* caller = authenticateCaller(st, ctx, err);
    if (!caller) return err;
    auto body = jsonObjectBody(ctx, false, err);
    if (!body) return err;
    std::string agentId, viewerId;
    if (!stringField(*body, "agent_id", agentId, err) || !stringField(*body, "viewer_id", viewerId, err)) return err;
    if (agentId.empty()) return errorResponse(http::status::bad_request, "agent_id is required");
    if (viewerId.empty()) viewerId = caller->id;
    const Client* viewer = st.clients.find(viewerId);
    if (!viewer || viewer->role != "viewer" || !speaksFor(st, *caller, viewerId)) return forbidden();
    const Client* agent = st.clients.find(agentId);
    if (!agent || agent->role != "agent") return errorResponse(http::status::not_found, "agent not found");
    const std::string pair = viewerId + "/" + agentId;
    if (!st.sessionLimiter.allow(pair)) {
        Response r = errorResponse(http::status::too_many_requests, "too many session requests, try again later");
        r.headers.emplace_back("Retry-After", std::to_string(st.sessionLimiter.retryAfterSeconds(pair)));
        return r;
    }
    auto s = st.sessions.create(agentId, viewerId);
    if (!s) return internalError("create session", s.error());
    return sessionAnswer(s.value());
}

Response handleListSessions(BrokerState& st, RequestContext& ctx) {
    Response err;
    const Client* caller = authenticateCaller(st, ctx, err);
    if (!caller) return err;
    SessionFilter f;
    if (auto it = ctx.query.find("agent_id"); it != ctx.query.end()) f.agentId = trim(it->second);
    if (auto it = ctx.query.find("viewer_id"); it != ctx.query.end()) f.viewerId = trim(it->second);
    if (auto it = ctx.query.find("status"); it != ctx.query.end()) f.status = toLower(trim(it->second));
    if (f.agentId.empty() && f.viewerId.empty()) {
        return errorResponse(http::status::bad_request, "agent_id or viewer_id is required");
    }
    if (!f.status.empty() && !isKnownSessionStatus(f.status)) {
        return errorResponse(http::status::bad_request, "unknown status");
    }
    auto limit = queryInt(ctx, "limit", 50, 1, 200, err);
    if (!limit) return err;
    f.limit = static_cast<int>(*limit);
    if ((!f.agentId.empty() && !speaksFor(st, *caller, f.agentId)) ||
        (!f.viewerId.empty() && !speaksFor(st, *caller, f.viewerId))) {
        return forbidden();
    }

    std::vector<Session> found;
    if (f.viewerId.empty() && (f.status == status::kPending || f.status == status::kAccepted)) {
        found = st.sessions.openForAgent(f.agentId, f.status, static_cast<size_t>(f.limit));
    } else {
        auto listed = st.store.listSessions(f);
        if (!listed) return internalError("list sessions", listed.error());
        found = std::move(listed.value());
    }
    auto arr = nlohmann::ordered_json::array();
    for (const auto& s : found) arr.push_back(sessionJson(s));
    return jsonResponse({{"sessions", std::move(arr)}});
}

Response handleGetSession(BrokerState& st, RequestContext&, const std::string& sid) {
    auto s = st.sessions.find(sid);
    if (!s) return internalError("get session", s.error());
    if (!s.value()) return notFound();
    return sessionAnswer(**s);
}

namespace {

// The agent's answer to a pending session: only its own agent may give it; giving the same
// answer again answers the session as it stands, any other state is a conflict.
template <class Apply>
Response answerPending(BrokerState& st, const Client& caller, const std::string& sid, const char* op,
                       std::string_view answered, Apply&& apply) {
    auto s = st.sessions.find(sid);
    if (!s) return internalError(op, s.error());
    if (!s.value()) return notFound();
    if ((*s)->agentId != caller.id) return forbidden();
    if ((*s)->status == answered) return sessionAnswer(**s);
    auto* open = st.sessions.findOpen(sid);
    if ((*s)->status != status::kPending || !open) return conflict(**s);
    auto done = apply(*open);
    if (!done) return internalError(op, done.error());
    // Another broker answered it first: the same answer is fine, another one is a conflict.
    if (done->status != answered) return conflict(done.value());
    return sessionAnswer(done.value());
}

}  // namespace

Response handleAccept(BrokerState& st, RequestContext& ctx, const std::string& sid) {
    Response err;
    const Client* caller = authenticateCaller(st, ctx, err);
    if (!caller) return err;
    return answerPending(st, *caller, sid, "accept", status::kAccepted,
                         [&](auto& open) { return st.sessions.accept(open); });
}

Response handleReject(BrokerState& st, RequestContext& ctx, const std::string& sid) {
    Response err;
    const Client* caller = authenticateCaller(st, ctx, err);
    if (!caller) return err;
    std::string reason;
    if (!reasonFrom(ctx, reason, err)) return err;
    return answerPending(st, *caller, sid, "reject", status::kRejected, [&](auto& open) {
        return st.sessions.reject(open, reason.empty() ? "rejected_by_user" : reason);
    });
}

Response handleFinish(BrokerState& st, RequestContext& ctx, const std::string& sid) {
    Response err;
    const Client* caller = authenticateCaller(st, ctx, err);
    if (!caller) return err;
    std::string reason;
    if (!reasonFrom(ctx, reason, err)) return err;
    auto s = st.sessions.find(sid);
    if (!s) return internalError("finish", s.error());
    if (!s.value()) return notFound();
    // The desktop finishes its viewer sessions with its agent identity, hence the machine rule.
    if (!speaksFor(st, *caller, (*s)->agentId) && !speaksFor(st, *caller, (*s)->viewerId)) return forbidden();
    auto finished = st.sessions.finish(**s, reason);
    if (!finished) return internalError("finish", finished.error());
    return sessionAnswer(finished.value());
}

}  // namespace velkor::broker
