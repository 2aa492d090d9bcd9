// Client registration, heartbeats and presence.
#include "auth.h"
#include "core/strings.h"
#include "handler_util.h"
#include "handlers.h"
#include "records_json.h"

namespace velkor::broker {

// The body must be a non-empty JSON object. role may be at most 16 bytes and is matched without
// regard to case, so "Agent" is accepted. The limiter is consulted only after the body has passed
// these checks.
awaitable<Response> handleRegister(BrokerState& st, RequestContext& ctx) {
    Response err;
    auto body = jsonObjectBody(ctx, false, err);
    if (!body) co_return err;
    std::string role, displayName, machineId;
    if (!stringField(*body, "role", role, err, 16) || !stringField(*body, "display_name", displayName, err) ||
        !stringField(*body, "machine_id", machineId, err)) {
        co_return err;
    }
    role = toLower(role);
    if (role != "agent" && role != "viewer") {
        co_return errorResponse(http::status::bad_request, "role must be \"agent\" or \"viewer\"");
    }
    if (machineId.empty()) co_return errorResponse(http::status::bad_request, "machine_id is required");
    const bool allowed = co_await st.registerLimiter.admit(ctx.remoteAddress);
    if (!allowed) {
        Response r = errorResponse(http::status::too_many_requests, "too many registrations, try again later");
        // The limiter supplies Retry-After for the same address it refused.
        r.headers.emplace_back("Retry-After", std::to_string(st.registerLimiter.retryAfterSeconds(ctx.remoteAddress)));
        co_return r;
    }
    // A known client proves itself with its secret to change its display name.
    auto reg = co_await st.clients.registerClient(role, displayName, machineId, credentialsFrom(ctx.request).secret);
    if (!reg) co_return internalError("register", reg.error());
    ctx.callerId = reg->client.id;
    nlohmann::ordered_json out;
    out["client"] = clientInfoJson(reg->client, nowMs());
    // The secret is returned in the answer, so the client can present it on later calls.
    out["client_secret"] = reg->secret;
    out["secret_issued_at"] = formatTime(reg->client.secretIssuedAt);
    out["secret_present"] = true;
    co_return jsonResponse(out);
}

// The body may be empty. The client ID comes from the credentials, or failing that from the body's
// "id".
awaitable<Response> handleHeartbeat(BrokerState& st, RequestContext& ctx) {
    Response err;
    auto body = jsonObjectBody(ctx, true, err);
    if (!body) co_return err;
    std::string bodyId, machineId;
    if (!stringField(*body, "id", bodyId, err) || !stringField(*body, "machine_id", machineId, err)) co_return err;
    // An unknown ID answers 404 before anything else: the agent re-registers on "status=404".
    Credentials creds = credentialsFrom(ctx.request);
    if (creds.clientId.empty()) creds.clientId = bodyId;
    if (creds.clientId.empty()) co_return errorResponse(http::status::unauthorized, "invalid client credentials");
    auto known = co_await st.clients.lookup(creds.clientId);
    if (!known) co_return internalError("heartbeat", known.error());
    // lookup tells a storage failure (500) apart from an unknown ID (404).
    if (!known->has_value()) co_return errorResponse(http::status::not_found, "client not found");
    const Client& caller = **known;
    if (!secretMatches(caller, creds.secret)) co_return errorResponse(http::status::unauthorized, "invalid client credentials");
    ctx.callerId = caller.id;
    // A body ID that names another client gets 403, and only after the secret has matched.
    if (!bodyId.empty() && bodyId != caller.id) co_return forbidden();
    // Touching is not awaited, so the answer does not wait on it.
    st.clients.touch(caller.id, nowMs());
    co_return jsonResponse({{"ok", true}});
}

awaitable<Response> handlePresence(BrokerState& st, RequestContext& ctx, std::string clientId) {
    // Limited per address so the six-digit ID space cannot be scanned quickly.
    const bool allowed = co_await st.presenceLimiter.admit(ctx.remoteAddress);
    if (!allowed) {
        Response r = errorResponse(http::status::too_many_requests, "too many lookups, try again later");
        r.headers.emplace_back("Retry-After", std::to_string(st.presenceLimiter.retryAfterSeconds(ctx.remoteAddress)));
        co_return r;
    }
    const int64_t now = nowMs();
    // The same `now` feeds the lookup and the JSON, so both judge presence at one instant.
    std::optional<Client> c = co_await st.clients.findWithPresence(trim(clientId), now);
    if (!c) co_return errorResponse(http::status::not_found, "client not found");
    co_return jsonResponse(presenceJson(*c, now));
}

}  // namespace velkor::broker
