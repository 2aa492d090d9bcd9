/*
 * Sends each request to a handler by method and by the decoded path in ctx.path, and answers
 * OPTIONS with a CORS preflight before any path check. Paths under /api/v1/ are split into
 * segments and matched in turn by segment count and name. A path matching nothing gets 404, and a
 * matched path with the wrong method gets 405 with an Allow header listing the methods it takes.
 */
#include "router.h"

#include <string_view>
#include <vector>

#include "core/strings.h"
#include "handlers.h"

namespace velkor::broker {
namespace {

// Builds the 405 answer; allow is copied into the Allow header, e.g. "GET, POST" for the sessions
// list.
Response methodNotAllowed(std::string_view allow) {
    Response r = errorResponse(http::status::method_not_allowed, "method not allowed");
    r.headers.emplace_back("Allow", std::string(allow));
    return r;
}

// A browser's question before a request with our credential headers: any origin may ask, the
// credentials themselves are what the handlers check. (Every answer carries
// Access-Control-Allow-Origin, set where responses are written.)
Response preflight() {
    Response r;
    r.status = http::status::no_content;
    r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST");
    r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, X-Client-ID, X-Client-Secret, X-Viewer-ID, X-Agent-ID");
    // Lets the browser reuse this answer for 600 seconds before it asks again.
    r.headers.emplace_back("Access-Control-Max-Age", "600");
    return r;
}

}  // namespace

awaitable<Response> route(BrokerState& st, RequestContext& ctx) {
    const http::verb m = ctx.request.method();
    const bool get = m == http::verb::get;
    const bool post = m == http::verb::post;
    const std::string& path = ctx.path;
    if (m == http::verb::options) co_return preflight();

    // handleHealth returns a Response without awaiting, so it may sit in a conditional expression;
    // the same holds for the two update handlers below.
    if (path == "/healthz") co_return get ? handleHealth(st, ctx) : methodNotAllowed("GET");

    constexpr std::string_view kApi = "/api/v1/";
    // The prefix includes its trailing slash, so "/api/v1" alone is not found.
    if (!startsWith(path, kApi)) co_return errorResponse(http::status::not_found, "not found");
    std::vector<std::string> seg = split(std::string_view(path).substr(kApi.size()), "/");

    // (No co_await inside a conditional expression: GCC 12 destroys its temporaries twice.)
    if (seg.size() == 2 && seg[0] == "client" && seg[1] == "register") {
        if (!post) co_return methodNotAllowed("POST");
        co_return co_await handleRegister(st, ctx);
    }
    if (seg.size() == 2 && seg[0] == "client" && seg[1] == "heartbeat") {
        if (!post) co_return methodNotAllowed("POST");
        co_return co_await handleHeartbeat(st, ctx);
    }
    // Comes after register and heartbeat, so those names are never taken as a client id: GET
    // /client/register answers 405 instead of doing a presence lookup.
    if (seg.size() == 2 && seg[0] == "client" && !seg[1].empty()) {
        if (!get) co_return methodNotAllowed("GET");
        co_return co_await handlePresence(st, ctx, seg[1]);
    }
    if (seg.size() == 1 && seg[0] == "turn") {
        if (!get) co_return methodNotAllowed("GET");
        co_return co_await handleTurn(st, ctx);
    }
    if (seg.size() == 2 && seg[0] == "agent" && seg[1] == "update") {
        co_return get ? handleUpdateInfo(st, ctx) : methodNotAllowed("GET");
    }
    if (seg.size() == 3 && seg[0] == "agent" && seg[1] == "update" && seg[2] == "file") {
        co_return get ? handleUpdateFile(st, ctx) : methodNotAllowed("GET");
    }
    if (!seg.empty() && seg[0] == "sessions") {
        if (seg.size() == 1) {
            // POST is tested first; any method other than GET or POST then gets 405.
            if (post) co_return co_await handleCreateSession(st, ctx);
            if (!get) co_return methodNotAllowed("GET, POST");
            co_return co_await handleListSessions(st, ctx);
        }
        // seg has at least two entries here, since the one-segment case has already returned.
        const std::string& sid = seg[1];
        if (!sid.empty() && seg.size() == 2) {
            if (!get) co_return methodNotAllowed("GET");
            co_return co_await handleGetSession(st, ctx, sid);
        }
        if (!sid.empty() && seg.size() == 3) {
            const std::string& action = seg[2];
            if (action == "signals") {
                if (post) co_return co_await handlePostSignal(st, ctx, sid);
                if (get) co_return co_await handleGetSignals(st, ctx, sid);
                co_return methodNotAllowed("GET, POST");
            }
            // Only POST may change a session's state, and the method is checked once for all three
            // actions.
            if (action == "accept" || action == "reject" || action == "finish") {
                if (!post) co_return methodNotAllowed("POST");
                if (action == "accept") co_return co_await handleAccept(st, ctx, sid);
                if (action == "reject") co_return co_await handleReject(st, ctx, sid);
                co_return co_await handleFinish(st, ctx, sid);
            }
        }
    }
    // Anything else ends here, including an empty session id or an unknown action.
    co_return errorResponse(http::status::not_found, "not found");
}

}  // namespace velkor::broker
