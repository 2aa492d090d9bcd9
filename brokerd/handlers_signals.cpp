// A session's signal mailbox: reading with a cursor and long polls, and posting.
#include "handler_util.h"
#include "handlers.h"
#include "records_json.h"
#include "signal_page.h"

namespace velkor::broker {
namespace {

constexpr int64_t kMaxLimit = 50;
constexpr int64_t kMaxWaitMs = 15000;
constexpr size_t kMaxTypeLength = 64;

// Bytes of payload in one answer: larger mailboxes are read in several pages with `after`.
constexpr size_t kMaxPageBytes = 4 << 20;

Response signalsAnswer(std::shared_ptr<SignalPage> page) {
    Response r;
    r.stream = std::move(page);
    return r;
}

Response gone() { return errorResponse(http::status::gone, "session is not active"); }

// Finds the session and checks that the caller is its agent or its viewer. On success `role`
// is the caller's side and the session is open and caught up; otherwise `err` holds the answer.
// (`role` and `err` belong to the awaiting handler.)
awaitable<bool> sessionForCaller(BrokerState& st, Client caller, std::string sid, std::string& role, Response& err) {
    auto s = co_await st.sessions.find(sid);
    if (!s) {
        err = internalError("signals", s.error());
        co_return false;
    }
    if (!s.value()) {
        err = errorResponse(http::status::not_found, "session not found");
        co_return false;
    }
    if ((*s)->agentId == caller.id) role = "agent";
    else if ((*s)->viewerId == caller.id) role = "viewer";
    else {
        err = forbidden();
        co_return false;
    }
    auto* open = st.sessions.findOpen(sid);
    if (open && open->behind) {
        auto caught = co_await st.sessions.catchUp(sid);
        if (!caught) {
            err = internalError("signals", caught.error());
            co_return false;
        }
        open = st.sessions.findOpen(sid);
    }
    if (!open) {
        err = gone();
        co_return false;
    }
    co_return true;
}

}  // namespace

awaitable<Response> handleGetSignals(BrokerState& st, RequestContext& ctx, std::string sid) {
    Response err;
    std::optional<Client> caller = co_await authenticateCaller(st, ctx, err);
    if (!caller) co_return err;
    auto after = queryInt(ctx, "after", 0, 0, INT64_MAX, err);
    if (!after) co_return err;
    auto limit = queryInt(ctx, "limit", kMaxLimit, 1, INT64_MAX, err);
    if (!limit) co_return err;
    auto waitMs = queryInt(ctx, "wait_ms", 0, 0, INT64_MAX, err);
    if (!waitMs) co_return err;
    const size_t n = static_cast<size_t>(std::min(*limit, kMaxLimit));
    const auto wait = std::chrono::milliseconds(std::min(*waitMs, kMaxWaitMs));

    std::string role;
    const bool found = co_await sessionForCaller(st, *caller, sid, role, err);
    if (!found) co_return err;
    auto* open = st.sessions.findOpen(sid);
    // Idle time is the viewer's: the agent polls its sessions on its own, so its reads say
    // nothing about whether anyone is still on the other end.
    if (role == "viewer") st.sessions.noteViewerActivity(*open, nowMs());
    auto page = std::make_shared<SignalPage>(open->mailbox, *after, n, kMaxPageBytes);
    if (page->count() > 0 || wait.count() == 0) co_return signalsAnswer(std::move(page));

    // Long poll: wait for a new signal, the session's end or the deadline. Posting or closing
    // cancels the timer; the mailbox is held so it outlives a session that ends meanwhile.
    std::shared_ptr<Mailbox> box = open->mailbox;
    asio::steady_timer timer(st.executor, wait);
    {
        Mailbox::Waiter waiter(*box, [&timer] { timer.cancel(); });
        beast::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    if (box->closed()) co_return gone();
    if (auto* still = st.sessions.findOpen(sid); still && role == "viewer") st.sessions.noteViewerActivity(*still, nowMs());
    co_return signalsAnswer(std::make_shared<SignalPage>(box, *after, n, kMaxPageBytes));
}

awaitable<Response> handlePostSignal(BrokerState& st, RequestContext& ctx, std::string sid) {
    Response err;
    std::optional<Client> caller = co_await authenticateCaller(st, ctx, err);
    if (!caller) co_return err;
    auto body = jsonObjectBody(ctx, false, err);
    if (!body) co_return err;
    std::string type;
    if (!stringField(*body, "type", type, err, kMaxTypeLength)) co_return err;
    if (type.empty()) co_return errorResponse(http::status::bad_request, "type is required");
    std::string payload;
    if (auto it = body->find("payload"); it != body->end() && !it->is_null()) {
        if (!it->is_string()) co_return errorResponse(http::status::bad_request, "payload must be a string");
        payload = it->get<std::string>();
    }
    if (payload.size() > st.config.maxPayloadBytes) {
        co_return errorResponse(http::status::payload_too_large, "payload is too large");
    }
    std::string role;
    const bool found = co_await sessionForCaller(st, *caller, sid, role, err);
    if (!found) co_return err;
    SessionRegistry::PostError refused = SessionRegistry::PostError::None;
    auto sig = co_await st.sessions.post(sid, role, caller->id, type, std::move(payload), refused);
    if (!sig) {
        if (refused == SessionRegistry::PostError::Gone) co_return gone();
        if (refused == SessionRegistry::PostError::TooMany || refused == SessionRegistry::PostError::TooLarge) {
            co_return errorResponse(http::status::too_many_requests, sig.error().text());
        }
        co_return internalError("post signal", sig.error());
    }
    co_return jsonResponse({{"signal", signalJson(sig.value())}});
}

}  // namespace velkor::broker
