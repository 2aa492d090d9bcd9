// Broker calls against a fake HTTP server: exact requests, error texts and answer handling.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "broker/client_api.h"
#include "broker/session_api.h"
#include "broker/signal_api.h"
#include "fake_http_server.h"

using namespace velkor;
using velkor::testing::FakeHttpServer;
using velkor::testing::FakeResponse;
using velkor::testing::RecordedRequest;

namespace {

using Headers = std::map<std::string, std::optional<std::string>>;  // nullopt: must be absent
const std::optional<std::string> kAbsent = std::nullopt;

struct RequestCase {
    const char* name;
    std::function<void(const HttpClient&, const std::string&)> call;
    const char* method;
    const char* target;
    std::optional<std::string> body;  // nullopt: not checked
    Headers headers;
};

const std::string kSessionBody = R"({"session":{"id":"s1","viewer_id":"v1","status":"accepted"}})";

}  // namespace

TEST(BrokerRequests, EveryCallSendsItsExactMethodPathHeadersAndBody) {
    FakeHttpServer server([](const RecordedRequest& r) {
        if (r.target.find("/turn") != std::string::npos)
            return FakeResponse{200, R"({"urls":["turn:x"],"username":"u","credential":"c","ttl":60})"};
        if (r.target.find("/signals") != std::string::npos) return FakeResponse{200, R"({"signals":[]})"};
        if (r.target.find("/register") != std::string::npos) return FakeResponse{200, R"({"client":{"id":"1"}})"};
        return FakeResponse{200, kSessionBody};
    });
    HttpClient http(std::chrono::seconds(10));
    const std::string ct = "application/json";
    const RequestCase cases[] = {
        {"registerClient", [](auto& h, auto& b) { (void)registerClient(h, b, "demo", "m1"); }, "POST",
         "/api/v1/client/register", R"({"role":"agent","display_name":"demo","machine_id":"m1"})",
         {{"Content-Type", ct}, {"X-Client-Secret", kAbsent}}},
        {"registerViewer", [](auto& h, auto& b) { (void)registerViewer(h, b, "Viewer", "m1:viewer"); }, "POST",
         "/api/v1/client/register", R"({"role":"viewer","display_name":"Viewer","machine_id":"m1:viewer"})",
         {{"Content-Type", ct}}},
        {"sendHeartbeat with secret", [](auto& h, auto& b) { (void)sendHeartbeat(h, b, "123456", "m1", "sec"); },
         "POST", "/api/v1/client/heartbeat", R"({"id":"123456","machine_id":"m1"})",
         {{"Content-Type", ct}, {"X-Client-ID", "123456"}, {"X-Client-Secret", "sec"}}},
        {"sendHeartbeat without secret and id", [](auto& h, auto& b) { (void)sendHeartbeat(h, b, "", "m1", ""); },
         "POST", "/api/v1/client/heartbeat", R"({"id":"","machine_id":"m1"})",
         {{"X-Client-ID", ""}, {"X-Client-Secret", kAbsent}}},
        {"fetchClientOnline trims", [](auto& h, auto& b) { (void)fetchClientOnline(&h, b, " 123456 "); }, "GET",
         "/api/v1/client/123456", "", {{"Content-Type", kAbsent}}},
        {"getTurn empty secret", [](auto& h, auto& b) { (void)getTurn(h, b, "123456", ""); }, "GET", "/api/v1/turn",
         "", {{"X-Client-ID", "123456"}, {"X-Client-Secret", ""}}},
        {"update check", [](auto& h, auto& b) { (void)fetchUpdateInfo(h, b); }, "GET", "/api/v1/agent/update", "",
         {{"X-Client-ID", kAbsent}}},
        {"createSession", [](auto& h, auto& b) { (void)createSession(h, b, "111111", "222222", "vs"); }, "POST",
         "/api/v1/sessions", R"({"agent_id":"111111","viewer_id":"222222"})",
         {{"Content-Type", ct}, {"X-Client-ID", "222222"}, {"X-Client-Secret", "vs"}}},
        {"createSession without secret", [](auto& h, auto& b) { (void)createSession(h, b, "111111", "222222", ""); },
         "POST", "/api/v1/sessions", std::nullopt, {{"X-Client-ID", kAbsent}, {"X-Client-Secret", kAbsent}}},
        {"waitAccepted",
         [](auto& h, auto& b) { (void)waitAccepted(h, b, "s1", std::chrono::seconds(5), "222222", "vs"); }, "GET",
         "/api/v1/sessions/s1", "", {{"X-Client-ID", "222222"}, {"X-Client-Secret", "vs"}}},
        {"getSessionViewer", [](auto& h, auto& b) { (void)getSessionViewer(h, b, "s1", "111111", "as"); }, "GET",
         "/api/v1/sessions/s1", "", {{"X-Client-ID", "111111"}, {"X-Client-Secret", "as"}}},
        {"listPendingSessions", [](auto& h, auto& b) { (void)listPendingSessions(h, b, "111111", "as"); }, "GET",
         "/api/v1/sessions?agent_id=111111&status=pending&limit=10", "",
         {{"X-Client-ID", "111111"}, {"X-Client-Secret", "as"}}},
        {"listPendingSessionsAgent", [](auto& h, auto& b) { (void)listPendingSessionsAgent(h, b, "111 111", "as"); },
         "GET", "/api/v1/sessions?agent_id=111+111&status=pending", "",
         {{"X-Client-ID", "111 111"}, {"X-Client-Secret", "as"}}},
        {"fetchRecentsFromBroker", [](auto& h, auto& b) { (void)fetchRecentsFromBroker(&h, b, " 222222 ", "vs", {}); },
         "GET", "/api/v1/sessions?limit=50&viewer_id=222222", "",
         {{"X-Client-ID", "222222"}, {"X-Client-Secret", "vs"}}},
        {"acceptSession", [](auto& h, auto& b) { (void)acceptSession(h, b, "s1", "", "as"); }, "POST",
         "/api/v1/sessions/s1/accept", "{}",
         {{"Content-Type", ct}, {"X-Client-ID", kAbsent}, {"X-Client-Secret", "as"}}},
        {"acceptSessionRequest", [](auto& h, auto& b) { (void)acceptSessionRequest(h, b, "s1", "111111", "as"); },
         "POST", "/api/v1/sessions/s1/accept", "",
         {{"Content-Type", kAbsent}, {"X-Client-ID", "111111"}, {"X-Client-Secret", "as"}}},
        {"rejectSessionRequest", [](auto& h, auto& b) { (void)rejectSessionRequest(h, b, "s1", "111111", "as"); },
         "POST", "/api/v1/sessions/s1/reject", "", {{"Content-Type", kAbsent}, {"X-Client-Secret", "as"}}},
        {"finishSessionRequest",
         [](auto& h, auto& b) { (void)finishSessionRequest(h, b, "s1", "111111", "as", "closed_by_user"); }, "POST",
         "/api/v1/sessions/s1/finish", R"({"reason":"closed_by_user"})",
         {{"Content-Type", ct}, {"X-Client-ID", "111111"}, {"X-Client-Secret", "as"}}},
        {"getSignals", [](auto& h, auto& b) { (void)getSignals(h, b, "s1", "111111", "as", 7); }, "GET",
         "/api/v1/sessions/s1/signals?after=7&limit=50", "", {{"X-Client-ID", "111111"}, {"X-Client-Secret", "as"}}},
        {"getSignalsAgent", [](auto& h, auto& b) { (void)getSignalsAgent(h, b, "s1", "111111", "as"); }, "GET",
         "/api/v1/sessions/s1/signals?limit=50", "", {{"X-Client-ID", "111111"}, {"X-Client-Secret", "as"}}},
        {"getSignalsViewer clamps negative wait",
         [](auto& h, auto& b) { (void)getSignalsViewer(h, b, "s1", "222222", "vs", 3, -5); }, "GET",
         "/api/v1/sessions/s1/signals?after=3&limit=50&wait_ms=0", "",
         {{"X-Viewer-ID", "222222"}, {"X-Client-Secret", "vs"}, {"X-Client-ID", kAbsent}}},
        {"getSignalsViewer clamps long wait",
         [](auto& h, auto& b) { (void)getSignalsViewer(h, b, "s1", "222222", "", 0, 20000); }, "GET",
         "/api/v1/sessions/s1/signals?after=0&limit=50&wait_ms=15000", "",
         {{"X-Viewer-ID", "222222"}, {"X-Client-Secret", kAbsent}}},
        {"authRequired", [](auto& h, auto& b) { (void)authRequired(h, b, "s1", "222222", "vs"); }, "GET",
         "/api/v1/sessions/s1/signals?after=0&limit=10&wait_ms=0", "", {{"X-Viewer-ID", "222222"}}},
        {"postSignal", [](auto& h, auto& b) { (void)postSignal(h, b, "s1", "111111", "as", "codec", {{"value", "h264"}}); },
         "POST", "/api/v1/sessions/s1/signals", R"({"type":"codec","payload":"{\"value\":\"h264\"}"})",
         {{"Content-Type", ct}, {"X-Client-ID", "111111"}, {"X-Client-Secret", "as"}}},
        {"postSignalAgent",
         [](auto& h, auto& b) { (void)postSignalAgent(h, b, "s1", "111111", "as", "auth_required", {{"required", true}}); },
         "POST", "/api/v1/sessions/s1/signals", R"({"payload":"{\"required\":true}","type":"auth_required"})",
         {{"X-Agent-ID", "111111"}, {"X-Client-Secret", "as"}, {"X-Client-ID", kAbsent}}},
        {"postSignalViewer sorts payload keys",
         [](auto& h, auto& b) {
             (void)postSignalViewer(h, b, "s1", "222222", "vs", "display", {{"index", 1}, {"all", false}});
         },
         "POST", "/api/v1/sessions/s1/signals", R"({"payload":"{\"all\":false,\"index\":1}","type":"display"})",
         {{"X-Viewer-ID", "222222"}, {"X-Client-Secret", "vs"}}},
        {"IDs cannot change the path",
         [](auto& h, auto& b) { (void)acceptSessionRequest(h, b, "../x?y", "111111", "as"); }, "POST",
         "/api/v1/sessions/..%2Fx%3Fy/accept", "", {}},
        {"a dot-dot ID stays one segment",
         [](auto& h, auto& b) { (void)acceptSessionRequest(h, b, "..", "111111", "as"); }, "POST",
         "/api/v1/sessions/%2E%2E/accept", "", {}},
        {"a dot ID stays one segment", [](auto& h, auto& b) { (void)getSignals(h, b, ".", "111111", "as", 0); }, "GET",
         "/api/v1/sessions/%2E/signals?after=0&limit=50", "", {}},
        {"a dot-dot client ID", [](auto& h, auto& b) { (void)fetchClientOnline(&h, b, ".."); }, "GET",
         "/api/v1/client/%2E%2E", "", {}},
    };
    for (const char* base : {"", "/", "///"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " base suffix '" + base + "'");
            server.clear();
            c.call(http, server.baseUrl() + base);
            ASSERT_GE(server.count(), 1u);
            RecordedRequest r = server.requests().front();
            EXPECT_EQ(r.method, c.method);
            EXPECT_EQ(r.target, c.target);
            if (c.body) {
                EXPECT_EQ(r.body, *c.body);
            }
            for (const auto& [name, want] : c.headers) EXPECT_EQ(r.header(name), want) << name;
        }
    }
}

TEST(BrokerRequests, FailureStatusesGiveTheExactErrorTexts) {
    FakeHttpServer server([](const RecordedRequest&) { return FakeResponse{404, " nope \n"}; });
    HttpClient http(std::chrono::seconds(10));
    auto b = server.baseUrl();
    // Every failure is also of the status's kind, which is what callers branch on.
    auto text = [](const Status& st) {
        if (st.ok()) return std::string("<ok>");
        EXPECT_EQ(st.error().kind(), ErrorKind::notFound) << st.error().text();
        return st.error().text();
    };
    auto rtext = [](const auto& r) {
        if (r.ok()) return std::string("<ok>");
        EXPECT_EQ(r.error().kind(), ErrorKind::notFound) << r.error().text();
        return r.error().text();
    };
    const std::string whole = " nope \n";
    EXPECT_EQ(rtext(registerClient(http, b, "n", "m")), "register failed: status=404 body=" + whole);
    EXPECT_EQ(rtext(registerViewer(http, b, "n", "m")), "register viewer failed: 404" + std::string(" ") + whole);
    EXPECT_EQ(text(sendHeartbeat(http, b, "1", "m", "")), "heartbeat failed: status=404 body=" + whole);
    EXPECT_EQ(rtext(getTurn(http, b, "1", "s")), "turn failed: 404 nope");
    EXPECT_EQ(rtext(createSession(http, b, "1", "2", "")), "create session failed: 404");
    EXPECT_EQ(rtext(getSessionViewer(http, b, "s1", "1", "s")), "session fetch failed: 404 nope");
    EXPECT_EQ(rtext(listPendingSessions(http, b, "1", "s")), "list sessions failed: 404 " + whole);
    EXPECT_EQ(rtext(listPendingSessionsAgent(http, b, "1", "s")), "list sessions failed: 404 nope");
    EXPECT_EQ(text(acceptSession(http, b, "s1", "1", "s")), "accept failed: 404 " + whole);
    EXPECT_EQ(text(acceptSessionRequest(http, b, "s1", "1", "s")), "accept failed: 404 nope");
    EXPECT_EQ(text(rejectSessionRequest(http, b, "s1", "1", "s")), "reject failed: 404 nope");
    EXPECT_EQ(text(finishSessionRequest(http, b, "s1", "1", "s", "user")), "finish failed: 404 " + whole);
    EXPECT_EQ(rtext(getSignals(http, b, "s1", "1", "s", 0)), "get signals failed: 404 " + whole);
    EXPECT_EQ(rtext(getSignalsAgent(http, b, "s1", "1", "s")), "get signals failed: 404 " + whole);
    EXPECT_EQ(rtext(getSignalsViewer(http, b, "s1", "2", "", 0, 0)), "get signals failed: 404 " + whole);
    EXPECT_EQ(text(postSignal(http, b, "s1", "1", "s", "x", {})), "post signal failed: 404 " + whole);
    EXPECT_EQ(text(postSignalAgent(http, b, "s1", "1", "", "x", {})), "post signal failed: 404 " + whole);
    EXPECT_EQ(text(postSignalViewer(http, b, "s1", "2", "", "x", {})), "post signal failed: 404 " + whole);
    EXPECT_FALSE(fetchClientOnline(&http, b, "1"));
    EXPECT_FALSE(authRequired(http, b, "s1", "2", ""));
    auto update = fetchUpdateInfo(http, b);
    EXPECT_EQ(update.outcome, updateCheckResult::Outcome::status);
    EXPECT_EQ(update.status, 404);

    server.setHandler([](const RecordedRequest&) { return FakeResponse{404, ""}; });
    EXPECT_EQ(text(sendHeartbeat(http, b, "1", "m", "")), "heartbeat failed: status=404 body=");

    struct statusKind {
        int status;
        ErrorKind kind;
    };
    for (auto c : {statusKind{401, ErrorKind::unauthorized}, statusKind{403, ErrorKind::unauthorized},
                   statusKind{504, ErrorKind::timeout}, statusKind{500, ErrorKind::other},
                   statusKind{429, ErrorKind::other}}) {
        server.setHandler([c](const RecordedRequest&) { return FakeResponse{c.status, "x"}; });
        auto hb = sendHeartbeat(http, b, "1", "m", "");
        ASSERT_FALSE(hb.ok());
        EXPECT_EQ(hb.error().kind(), c.kind) << c.status;
        EXPECT_EQ(hb.error().text(), "heartbeat failed: status=" + std::to_string(c.status) + " body=x");
        auto signals = getSignals(http, b, "s1", "1", "s", 0);
        ASSERT_FALSE(signals.ok());
        EXPECT_EQ(signals.error().kind(), c.kind) << c.status;
    }
}

TEST(BrokerRequests, MissingCredentialsFailWithoutARequest) {
    FakeHttpServer server;
    HttpClient http(std::chrono::seconds(10));
    auto b = server.baseUrl();
    auto text = [](const auto& r) { return r.ok() ? std::string("<ok>") : r.error().text(); };
    EXPECT_EQ(text(getSessionViewer(http, b, "  ", "1", "s")), "empty sid");
    EXPECT_EQ(text(listPendingSessionsAgent(http, b, "", "s")), "missing credentials");
    EXPECT_EQ(text(listPendingSessionsAgent(http, b, "1", "")), "missing credentials");
    EXPECT_EQ(text(acceptSession(http, b, "s1", "1", "")), "client secret is empty");
    EXPECT_EQ(text(acceptSessionRequest(http, b, "", "1", "s")), "missing credentials");
    EXPECT_EQ(text(rejectSessionRequest(http, b, "s1", "", "s")), "missing credentials");
    EXPECT_EQ(text(finishSessionRequest(http, b, "s1", "1", "", "r")), "missing credentials");
    EXPECT_EQ(text(getSignals(http, b, "s1", "1", "", 0)), "client secret is empty");
    EXPECT_EQ(text(postSignal(http, b, "s1", "1", "", "x", {})), "client secret is empty");
    EXPECT_FALSE(fetchClientOnline(&http, b, " \t"));
    EXPECT_FALSE(fetchClientOnline(nullptr, b, "1"));
    EXPECT_FALSE(fetchRecentsFromBroker(&http, b, " ", "", {}).has_value());
    EXPECT_EQ(server.count(), 0u);
}

TEST(BrokerAnswers, RegistrationTrimsSecretsAndReportsDecodeAndTransportFailures) {
    FakeHttpServer server([](const RecordedRequest&) {
        return FakeResponse{200, R"({"client":{"id":"123456","role":"agent","created_at":"2026-01-01T00:00:00Z",)"
                                 R"("online":true,"extra":1},"client_secret":"  sec \n","secret_issued_at":" t ",)"
                                 R"("secret_present":true})"};
    });
    HttpClient http(std::chrono::seconds(10));
    auto reg = registerClient(http, server.baseUrl(), "n", "m");
    ASSERT_TRUE(reg.ok()) << reg.error().text();
    EXPECT_EQ(reg->client.id, "123456");
    EXPECT_EQ(reg->client.createdAt, "2026-01-01T00:00:00Z");
    EXPECT_EQ(reg->clientSecret, "sec");
    EXPECT_EQ(reg->secretIssuedAt, "t");
    auto viewer = registerViewer(http, server.baseUrl(), "Viewer", "m:viewer");
    ASSERT_TRUE(viewer.ok());
    EXPECT_EQ(viewer->id, "123456");
    EXPECT_EQ(viewer->clientSecret, "sec");

    server.setHandler([](const RecordedRequest&) { return FakeResponse{200, "not json"}; });
    auto bad = registerClient(http, server.baseUrl(), "n", "m");
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().text().starts_with("decode response: ")) << bad.error().text();

    std::string closed;
    {
        FakeHttpServer gone;
        closed = gone.baseUrl();
    }
    auto down = registerClient(http, closed, "n", "m");
    ASSERT_FALSE(down.ok());
    EXPECT_TRUE(down.error().text().starts_with("http post: Post \"" + closed + "/api/v1/client/register\": "))
        << down.error().text();
    auto hb = sendHeartbeat(http, closed, "1", "m", "");
    ASSERT_FALSE(hb.ok());
    EXPECT_TRUE(hb.error().text().starts_with("http do heartbeat: ")) << hb.error().text();
}

TEST(BrokerAnswers, TurnNeedsUrlsUsernameAndCredential) {
    struct {
        const char* body;
        bool ok;
    } cases[] = {
        {R"({"urls":["turn:a","turn:b"],"username":"u","credential":"c","ttl":86400})", true},
        {R"({"urls":[],"username":"u","credential":"c"})", false},
        {R"({"urls":["turn:a"],"username":"","credential":"c"})", false},
        {R"({"urls":["turn:a"],"username":"u"})", false},
    };
    FakeHttpServer server;
    HttpClient http(std::chrono::seconds(10));
    for (const auto& c : cases) {
        std::string body = c.body;
        server.setHandler([body](const RecordedRequest&) { return FakeResponse{200, body}; });
        auto t = getTurn(http, server.baseUrl(), "1", "s");
        EXPECT_EQ(t.ok(), c.ok) << c.body;
        if (!c.ok && !t.ok()) {
            EXPECT_EQ(t.error().text(), "turn response invalid");
        }
        if (t.ok()) {
            EXPECT_EQ(t->urls.size(), 2u);
        }
    }
}

TEST(BrokerAnswers, PendingListsFollowTheirPreferenceRules) {
    struct {
        const char* body;
        std::vector<std::string> desktop;
        std::vector<std::string> headless;
    } cases[] = {
        {R"({"sessions":[{"id":" s1 ","status":" PENDING "},{"id":"s2","status":"accepted"},{"id":"  ","status":"pending"}]})",
         {"s1"},
         {" s1 ", "s2", "  "}},
        {R"({"session_ids":["a"," b"],"pending":["p"],"sessions":[{"id":"s1","status":"pending"}]})", {"a", " b"}, {"s1"}},
        {R"({"session_ids":[],"pending":["p1","p2"],"sessions":[{"id":"s1","status":"pending"}]})", {"p1", "p2"}, {"s1"}},
        {R"({})", {}, {}},
    };
    FakeHttpServer server;
    HttpClient http(std::chrono::seconds(10));
    for (const auto& c : cases) {
        std::string body = c.body;
        server.setHandler([body](const RecordedRequest&) { return FakeResponse{200, body}; });
        auto desktop = listPendingSessionsAgent(http, server.baseUrl(), "1", "s");
        auto headless = listPendingSessions(http, server.baseUrl(), "1", "s");
        ASSERT_TRUE(desktop.ok()) << c.body;
        ASSERT_TRUE(headless.ok()) << c.body;
        EXPECT_EQ(*desktop, c.desktop) << c.body;
        EXPECT_EQ(*headless, c.headless) << c.body;
    }
}

TEST(BrokerAnswers, WaitAcceptedPollsThroughFailuresUntilAnOutcome) {
    HttpClient http(std::chrono::seconds(10));
    struct {
        std::vector<FakeResponse> script;
        const char* want;  // "" = success
    } cases[] = {
        {{{500, "oops"}, {200, "garbage"}, {200, R"({"session":{"status":"pending"}})"},
          {200, R"({"session":{"status":"ACCEPTED"}})"}},
         ""},
        {{{200, R"({"session":{"status":"Rejected"}})"}}, "session rejected"},
    };
    for (const auto& c : cases) {
        auto script = std::make_shared<std::vector<FakeResponse>>(c.script);
        auto mu = std::make_shared<std::mutex>();
        FakeHttpServer server([script, mu](const RecordedRequest&) {
            std::lock_guard lk(*mu);
            FakeResponse r = script->front();
            if (script->size() > 1) script->erase(script->begin());
            return r;
        });
        auto st = waitAccepted(http, server.baseUrl(), "s1", std::chrono::seconds(20), "2", "");
        EXPECT_EQ(st.ok() ? std::string() : st.error().text(), c.want);
        EXPECT_EQ(server.count(), c.script.size());
    }

    FakeHttpServer pending([](const RecordedRequest&) { return FakeResponse{200, R"({"session":{"status":"pending"}})"}; });
    auto late = waitAccepted(http, pending.baseUrl(), "s1", std::chrono::milliseconds(700), "2", "");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text(), "session not accepted in time");
    EXPECT_GE(pending.count(), 2u);

    std::string closed;
    {
        FakeHttpServer gone;
        closed = gone.baseUrl();
    }
    auto down = waitAccepted(http, closed, "s1", std::chrono::seconds(20), "2", "");
    ASSERT_FALSE(down.ok());
    EXPECT_NE(down.error().text(), "session not accepted in time");
}

TEST(BrokerAnswers, SignalsDecodeAndUndecodableAgentReadIsReported) {
    FakeHttpServer server([](const RecordedRequest&) {
        return FakeResponse{200, R"({"signals":[{"id":5,"session_id":"s1","sender_role":"viewer","sender_id":"2",)"
                                 R"("type":"offer","payload":"{\"sdp\":\"v=0\",\"type\":\"offer\"}","created_at":"t"},)"
                                 R"({"id":9,"type":"AUTH_REQUIRED","payload":"{\"required\":true}"}]})"};
    });
    HttpClient http(std::chrono::seconds(10));
    auto list = getSignals(http, server.baseUrl(), "s1", "1", "s", 0);
    ASSERT_TRUE(list.ok()) << list.error().text();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, 5);
    EXPECT_EQ((*list)[0].senderRole, "viewer");
    EXPECT_EQ((*list)[0].payload, R"({"sdp":"v=0","type":"offer"})");
    EXPECT_EQ((*list)[1].id, 9);
    EXPECT_TRUE(authRequired(http, server.baseUrl(), "s1", "2", ""));

    server.setHandler([](const RecordedRequest&) { return FakeResponse{200, R"({"signals":"nope"})"}; });
    auto agent = getSignalsAgent(http, server.baseUrl(), "s1", "1", "s");
    ASSERT_FALSE(agent.ok());
    EXPECT_EQ(agent.error().text(), "decode signals failed");
    EXPECT_FALSE(authRequired(http, server.baseUrl(), "s1", "2", ""));
}

TEST(BrokerAnswers, RecentAgentsAreDistinctInOrderWithPresence) {
    FakeHttpServer server([](const RecordedRequest& r) {
        if (r.target.starts_with("/api/v1/client/"))
            return FakeResponse{200, r.target.ends_with("/333333") ? R"({"online":true})" : R"({"online":false})"};
        return FakeResponse{200, R"({"sessions":[{"agent_id":" 111111 "},{"agent_id":"333333"},{"agent_id":"111111"},)"
                                 R"({"agent_id":""}]})"};
    });
    HttpClient http(std::chrono::seconds(10));
    auto recents = fetchRecentsFromBroker(&http, server.baseUrl(), "222222", "vs", {});
    ASSERT_TRUE(recents.has_value());
    ASSERT_EQ(recents->size(), 2u);
    EXPECT_EQ((*recents)[0].id, "111111");
    EXPECT_FALSE((*recents)[0].available);
    EXPECT_EQ((*recents)[1].id, "333333");
    EXPECT_TRUE((*recents)[1].available);
    EXPECT_EQ(server.count(), 3u);

    // An empty history is a list (it replaces the page's), a stop before the end is not.
    server.setHandler([](const RecordedRequest&) { return FakeResponse{200, R"({"sessions":[]})"}; });
    auto none = fetchRecentsFromBroker(&http, server.baseUrl(), "222222", "vs", {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    std::stop_source stopped;
    stopped.request_stop();
    server.setHandler([](const RecordedRequest&) { return FakeResponse{200, R"({"sessions":[{"agent_id":"111111"}]})"}; });
    EXPECT_FALSE(fetchRecentsFromBroker(&http, server.baseUrl(), "222222", "vs", {}, stopped.get_token()).has_value());

    std::vector<std::string> lines;
    server.setHandler([](const RecordedRequest&) { return FakeResponse{503, ""}; });
    EXPECT_FALSE(fetchRecentsFromBroker(&http, server.baseUrl(), "222222", "", [&](std::string_view l) {
                     lines.emplace_back(l);
                 }).has_value());
    EXPECT_EQ(lines, std::vector<std::string>{"recents: list status 503"});
}
