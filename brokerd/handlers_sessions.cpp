// Sessions: creation by a viewer, listing, status, and the agent's and both sides' decisions.
#include "core/strings.h"
#include "handler_util.h"
#include "handlers.h"
#include "records_json.h"

namespace velkor::broker {
namespace {

// Every successful session answer has the form {"session": {...}}, built by sessionJson.
Response sessionAnswer(const Session& s) { return jsonResponse({{"session", sessionJson(s)}}); }

Response notFound() { return errorResponse(http::status::not_found, "session not found"); }

// The message names the current status. For example, a session whose status is "rejected" gives
// 409 "session is rejected".
Response conflict(const Session& s) {
    return errorResponse(http::status::conflict, "session is " + s.status);
}

// Reads the optional "reason" of a reject or finish body (which may also be empty).
bool reasonFrom(const RequestContext& ctx, std::string& reason, Response& err) {
    // Passing true allows an empty body. 512 is stringField's limit for the reason. If either step
    // fails, err holds the answer.
    auto body = jsonObjectBody(ctx, true, err);
    return body && stringField(*body, "reason", reason, err, 512);
}

}  // namespace

awaitable<Response> handleCreateSession(BrokerState& st, RequestContext& ctx) {
    Response err;
    std::optional<Client> caller = co_await authenticateCaller(st, ctx, err);
    if (!caller) co_return err;
    auto body = jsonObjectBody(ctx, false, err);
    if (!body) co_return err;
    std::string agentId, viewerId;
    if (!stringField(*body, "agent_id", agentId, err) || !stringField(*body, "viewer_id", viewerId, err)) co_return err;
    if (agentId.empty()) co_return errorResponse(http::status::bad_request, "agent_id is required");
    // An omitted or empty viewer_id means the caller opens the session for itself.
    if (viewerId.empty()) viewerId = caller->id;
    std::optional<Client> viewer = co_await st.clients.find(viewerId);
    // An unknown viewer, a client that is not a viewer, and a caller that does not speak for the
    // viewer all get the same 403.
    if (!viewer || viewer->role != "viewer") co_return forbidden();
    const bool forViewer = co_await speaksFor(st, *caller, viewerId);
    if (!forViewer) co_return forbidden();
    std::optional<Client> agent = co_await st.clients.find(agentId);
    // Unlike the viewer checks, an unknown agent or a client that is not an agent gets a 404.
    if (!agent || agent->role != "agent") co_return errorResponse(http::status::not_found, "agent not found");
    // Admission is counted per viewer/agent pair. For example, viewer v1 asking for agent a7 is
    // counted under "v1/a7", so requests for other agents are counted separately.
    const std::string pair = viewerId + "/" + agentId;
    const bool allowed = co_await st.sessionLimiter.admit(pair);
    if (!allowed) {
        Response r = errorResponse(http::status::too_many_requests, "too many session requests, try again later");
        // Retry-After carries the limiter's wait in seconds for this same pair.
        r.headers.emplace_back("Retry-After", std::to_string(st.sessionLimiter.retryAfterSeconds(pair)));
        co_return r;
    }
    auto s = co_await st.sessions.create(agentId, viewerId);
    if (!s) co_return internalError("create session", s.error());
    co_return sessionAnswer(s.value());
}

awaitable<Response> handleListSessions(BrokerState& st, RequestContext& ctx) {
    Response err;
    std::optional<Client> caller = co_await authenticateCaller(st, ctx, err);
    if (!caller) co_return err;
    SessionFilter f;
    if (auto it = ctx.query.find("agent_id"); it != ctx.query.end()) f.agentId = trim(it->second);
    if (auto it = ctx.query.find("viewer_id"); it != ctx.query.end()) f.viewerId = trim(it->second);
    if (auto it = ctx.query.find("status"); it != ctx.query.end()) f.status = toLower(trim(it->second));
    // At least one side must be named, so no listing spans every session.
    if (f.agentId.empty() && f.viewerId.empty()) {
        co_return errorResponse(http::status::bad_request, "agent_id or viewer_id is required");
    }
    if (!f.status.empty() && !isKnownSessionStatus(f.status)) {
        co_return errorResponse(http::status::bad_request, "unknown status");
    }
    // limit defaults to 50 and must lie in 1..200; otherwise err holds the answer.
    auto limit = queryInt(ctx, "limit", 50, 1, 200, err);
    if (!limit) co_return err;
    f.limit = static_cast<int>(*limit);
    // The caller must speak for every id it named, so naming both sides requires both checks to
    // pass.
    for (const std::string* id : {&f.agentId, &f.viewerId}) {
        if (id->empty()) continue;
        const bool mayAsk = co_await speaksFor(st, *caller, *id);
        if (!mayAsk) co_return forbidden();
    }

    std::vector<Session> found;
    // A query for only an agent with status pending or accepted is answered from the registry's
    // open sessions. Every other filter, including an empty status, goes to the store.
    if (f.viewerId.empty() && (f.status == status::kPending || f.status == status::kAccepted)) {
        found = st.sessions.openForAgent(f.agentId, f.status, static_cast<size_t>(f.limit));
    } else {
        // f is captured by value, so the store's query owns its own copy of the filter.
        const auto listedQuery = [f](Store& s) { return s.listSessions(f); };
        auto listed = co_await st.db.call(listedQuery);
        if (!listed) co_return internalError("list sessions", listed.error());
        found = std::move(listed.value());
    }
    auto arr = nlohmann::ordered_json::array();
    for (const auto& s : found) arr.push_back(sessionJson(s));
    co_return jsonResponse({{"sessions", std::move(arr)}});
}

awaitable<Response> handleGetSession(BrokerState& st, RequestContext&, std::string sid) {
    auto s = co_await st.sessions.find(sid);
    if (!s) co_return internalError("get session", s.error());
    // find reports an error for a failed lookup (500) and an empty value for an unknown id (404).
    if (!s.value()) co_return notFound();
    co_return sessionAnswer(**s);
}

namespace {

// The agent's answer to a pending session: only its own agent may give it; giving the same
// answer again answers the session as it stands, any other state is a conflict. `reason` is
// the reject reason (unused for accept).
awaitable<Response> answerPending(BrokerState& st, Client caller, std::string sid, const char* op, std::string answered,
                                  std::string reason) {
    auto s = co_await st.sessions.find(sid);
    if (!s) co_return internalError(op, s.error());
    if (!s.value()) co_return notFound();
    // Only the session's own agent may answer it; the viewer gets 403.
    if ((*s)->agentId != caller.id) co_return forbidden();
    // Repeating an answer is not an error. For example, a second accept on an accepted session
    // returns 200 with the session instead of 409.
    if ((*s)->status == answered) co_return sessionAnswer(**s);
    // A pending status is not enough on its own: the registry must also hold the session open,
    // otherwise the answer is 409.
    if ((*s)->status != status::kPending || !st.sessions.findOpen(sid)) co_return conflict(**s);
    // The error is only a starting value; one of the two branches below always replaces it.
    Result<Session> done = Error("not answered");
    if (answered == status::kAccepted) done = co_await st.sessions.accept(sid);
    else done = co_await st.sessions.reject(sid, reason);
    if (!done) co_return internalError(op, done.error());
    // Another request or broker answered it first: the same answer is fine, another one is a
    // conflict.
    if (done->status != answered) co_return conflict(done.value());
    co_return sessionAnswer(done.value());
}

}  // namespace

awaitable<Response> handleAccept(BrokerState& st, RequestContext& ctx, std::string sid) {
    Response err;
    std::optional<Client> caller = co_await authenticateCaller(st, ctx, err);
    if (!caller) co_return err;
    // accept carries no reason, so an empty one is passed.
    co_return co_await answerPending(st, *caller, sid, "accept", std::string(status::kAccepted), "");
}

awaitable<Response> handleReject(BrokerState& st, RequestContext& ctx, std::string sid) {
    Response err;
    std::optional<Client> caller = co_await authenticateCaller(st, ctx, err);
    if (!caller) co_return err;
    std::string reason;
    if (!reasonFrom(ctx, reason, err)) co_return err;
    // A missing or empty reject reason is stored as "rejected_by_user"; finish passes an empty
    // reason on unchanged.
    if (reason.empty()) reason = "rejected_by_user";
    co_return co_await answerPending(st, *caller, sid, "reject", std::string(status::kRejected), reason);
}

awaitable<Response> handleFinish(BrokerState& st, RequestContext& ctx, std::string sid) {
    Response err;
    std::optional<Client> caller = co_await authenticateCaller(st, ctx, err);
    if (!caller) co_return err;
    std::string reason;
    if (!reasonFrom(ctx, reason, err)) co_return err;
    auto s = co_await st.sessions.find(sid);
    if (!s) co_return internalError("finish", s.error());
    if (!s.value()) co_return notFound();
    const Session session = **s;
    // The desktop finishes its viewer sessions with its agent identity, hence the machine rule.
    bool allowed = co_await speaksFor(st, *caller, session.agentId);
    // The viewer check runs only when the agent check fails, so either side may finish the
    // session.
    if (!allowed) allowed = co_await speaksFor(st, *caller, session.viewerId);
    if (!allowed) co_return forbidden();
    // No status check is made here, unlike accept and reject. The copy of the session read above
    // is passed on together with the reason.
    auto finished = co_await st.sessions.finish(session, reason);
    if (!finished) co_return internalError("finish", finished.error());
    co_return sessionAnswer(finished.value());
}

}  // namespace velkor::broker
