// The operator console against the real broker, with the test playing the agent through the
// broker's API: connecting (accept, reject, no answer, no cached secret), what reaches the
// agent's mailbox, the page hooks in order with their exact JSON, the signalling bridge,
// finishing sessions and overlapping connects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "broker/client_api.h"
#include "broker/session_api.h"
#include "broker/signal_api.h"
#include "core/strings.h"
#include "fake_http_server.h"
#include "support/broker_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/config.h"
#include "system/secrets.h"
#include "viewer/page_hooks.h"
#include "viewer/profile.h"
#include "viewer/viewer_console.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kBase = "console-test-machine";

// What the console did to the application.
struct AppRecord {
    mutable std::mutex mu;
    std::vector<std::string> statuses;  // "target|status|sid|error"
    std::vector<std::string> scripts;   // page scripts, in dispatch order
    std::vector<std::string> logs;
    std::vector<std::string> recents;
    std::string stateSid, target, viewerID, codec = "h264";
    std::optional<agentIdentity> agent;
    bool page = true;

    template <class T>
    T get(T AppRecord::*field) const {
        std::lock_guard lock(mu);
        return this->*field;
    }
    std::string lastStatus() const {
        std::lock_guard lock(mu);
        return statuses.empty() ? std::string() : statuses.back();
    }
    std::vector<std::string> statusWords() const {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& s : statuses) out.push_back(split(s, "|")[1]);
        return out;
    }
};

viewerConsolePorts portsFor(AppRecord& r, const std::string& broker) {
    viewerConsolePorts p;
    p.log = [&r](std::string_view l) {
        std::lock_guard lock(r.mu);
        r.logs.emplace_back(l);
    };
    p.setViewerStatus = [&r](const std::string& t, const std::string& s, const std::string& sid, const std::string& e) {
        std::lock_guard lock(r.mu);
        r.statuses.push_back(t + "|" + s + "|" + sid + "|" + e);
        r.target = t;
        r.stateSid = sid;
    };
    p.viewerTarget = [&r] { return r.get(&AppRecord::target); };
    p.stateSessionID = [&r] { return r.get(&AppRecord::stateSid); };
    p.setStateSessionID = [&r](const std::string& sid) {
        std::lock_guard lock(r.mu);
        r.stateSid = sid;
    };
    p.hasPage = [&r] { return r.get(&AppRecord::page); };
    p.evalPage = [&r](const std::string& script) {
        std::lock_guard lock(r.mu);
        r.scripts.push_back(script);
    };
    p.fireUpdate = [] {};
    p.rememberViewerID = [&r](const std::string& id) {
        std::lock_guard lock(r.mu);
        r.viewerID = id;
    };
    p.addRecentAndRefresh = [&r](const std::string& id) {
        std::lock_guard lock(r.mu);
        r.recents.push_back(id);
    };
    p.codec = [&r] { return r.get(&AppRecord::codec); };
    p.brokerURL = [broker] { return broker; };
    p.agent = [&r] { return r.get(&AppRecord::agent); };
    return p;
}

// The agent's side, played through the broker's API.
struct TestAgent {
    std::string base, id, secret;
    const HttpClient* http = nullptr;

    std::string waitPending() const {
        for (int i = 0; i < 200; ++i) {
            auto list = listPendingSessionsAgent(*http, base, id, secret);
            if (list.ok() && !list->empty()) return list->front();
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }
    std::vector<signalObj> signals(const std::string& sid) const {
        auto s = getSignalsAgent(*http, base, sid, id, secret);
        return s.ok() ? *s : std::vector<signalObj>{};
    }
    std::string sessionStatus(const std::string& sid) const {
        auto r = http->send({"GET", base + "/api/v1/sessions/" + sid, {{"X-Client-ID", id}, {"X-Client-Secret", secret}}, {}});
        if (!r.ok() || r->status != 200) return "?";
        return nlohmann::json::parse(r->body)["session"]["status"].get<std::string>();
    }
};

class ConsoleBroker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        broker_ = new test::BrokerProcess(test::BrokerOptions{{"turn:127.0.0.1:3478?transport=udp"}, "turn-secret", {}});
        ASSERT_TRUE(broker_->start().ok());
    }
    static void TearDownTestSuite() {
        delete broker_;
        broker_ = nullptr;
    }
    void SetUp() override { testing::isolateUserFolders(env_, dir_.path()); }

    std::string url() const { return broker_->baseUrl(); }
    TestAgent agent(const std::string& machine) {
        auto reg = registerClient(http_, url(), "agent", machine);
        EXPECT_TRUE(reg.ok()) << reg.error().text();
        return {url(), reg.ok() ? reg->client.id : "", reg.ok() ? reg->clientSecret : "", &http_};
    }
    std::unique_ptr<viewerConsole> console(AppRecord& r, const std::string& base) {
        return std::make_unique<viewerConsole>(portsFor(r, url()), base);
    }
public:
    static bool waitUntil(const std::function<bool()>& f, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!f()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

protected:
    static test::BrokerProcess* broker_;
    test::TempDir dir_;
    testing::ScopedEnv env_;
    HttpClient http_{10s};
};
test::BrokerProcess* ConsoleBroker::broker_ = nullptr;

std::string payloadOf(const std::vector<signalObj>& list, const std::string& type) {
    for (const auto& s : list)
        if (s.type == type) return s.payload;
    return "";
}

TEST_F(ConsoleBroker, AcceptedConnectionOpensTheTabAndStartsThePagePeer) {
    ASSERT_EQ(profileSave(R"({"first_name":"Анна","nickname":"anna"})"), "ok");
    AppRecord r;
    r.codec = " BASE64 ";
    const std::string base = std::string(kBase) + "-accept";
    TestAgent a = agent(base + ":agent");
    auto c = console(r, base);
    c->connectTo("  " + a.id + " ", "  pa ss ");
    EXPECT_EQ(r.statusWords(), std::vector<std::string>{"connecting"});  // written before the call returns

    const std::string sid = a.waitPending();
    ASSERT_FALSE(sid.empty());
    // Profile, password (untrimmed) and codec reach the agent before it answers.
    ASSERT_TRUE(waitUntil([&] { return !payloadOf(a.signals(sid), "codec").empty(); }));
    auto sigs = a.signals(sid);
    for (const auto& s : sigs) EXPECT_EQ(s.senderRole, "viewer");
    EXPECT_EQ(payloadOf(sigs, "auth"), R"({"password":"  pa ss "})");
    EXPECT_EQ(payloadOf(sigs, "codec"), R"({"value":" BASE64 "})");
    auto profile = nlohmann::json::parse(payloadOf(sigs, "viewer_profile"));
    EXPECT_EQ(profile["first_name"], "Анна");
    EXPECT_EQ(profile["nickname"], "anna");
    EXPECT_EQ(profile["last_name"], "");  // all six keys, empty ones included
    EXPECT_EQ(profile.size(), 6u);
    ASSERT_TRUE(acceptSessionRequest(http_, url(), sid, a.id, a.secret).ok());
    ASSERT_TRUE(waitUntil([&] { return r.statusWords().size() >= 3; }));
    c->waitIdle(10s);

    const std::string vid = r.get(&AppRecord::viewerID);
    ASSERT_FALSE(vid.empty());
    EXPECT_EQ(r.statuses, (std::vector<std::string>{a.id + "|connecting||", a.id + "|accepted|" + sid + "|",
                                                    a.id + "|webrtc|" + sid + "|"}));
    EXPECT_EQ(r.recents, std::vector<std::string>{a.id});

    // The viewer identity is kept protected in the configuration; the agent's fields stay.
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->viewerID, vid);
    const std::string secret = c->current()->viewerSecret();
    ASSERT_FALSE(secret.empty());
    EXPECT_THAT(cfg->viewerSecretEnc, Not(HasSubstr(secret)));
    EXPECT_EQ(unprotectSecret(cfg->viewerSecretEnc).valueOr(""), secret);
    EXPECT_EQ(cfg->name, "");
    EXPECT_EQ(cfg->machineID, base);
    for (const auto& l : r.logs) EXPECT_THAT(l, Not(HasSubstr(secret)));

    const std::string info = sessionTabInfoJSON(a.id, false, sid);
    EXPECT_EQ(info, R"({"agent_id":")" + a.id + R"(","auth_required":false,"peer_id":")" + a.id +
                        R"(","session_id":")" + sid + R"(","sid":")" + sid + R"("})");
    const std::string start = R"({"broker_url":")" + url() + R"(","viewer_id":")" + vid + R"(","viewer_secret":")" +
                              secret + R"("})";
    EXPECT_THAT(r.scripts, ElementsAre(openSessionTabScript(info), sessionStatusScript(sid, "в ожидании авторизации..."),
                                       sessionStatusScript(sid, "запрос принят, начинается поток"),
                                       openSessionTabScript(info), sessionStatusScript(sid, "в ожидании авторизации..."),
                                       sessionStatusScript(sid, "поток запускается (base64)..."),
                                       startSessionScript(sid, start, "base64", "поток запускается (base64)...")));
    EXPECT_THAT(r.logs, Contains("connect: start viewer to " + a.id));
    EXPECT_THAT(r.logs, Contains("open session tab for sid=" + sid));
    EXPECT_THAT(r.logs, Contains("session accepted"));
    EXPECT_THAT(r.logs, Contains("viewer connected: viewerID=" + vid + " session=" + sid));

    // A second connect from the same machine: the broker issues no secret, the cached one is
    // used. Any codec but "base64" starts the page peer with H.264.
    r.codec = "vp9";
    {
        std::lock_guard lock(r.mu);
        r.scripts.clear();
        r.statuses.clear();
    }
    c->connectTo(a.id, "   ");
    const std::string sid2 = a.waitPending();
    ASSERT_FALSE(sid2.empty());
    ASSERT_TRUE(waitUntil([&] { return !payloadOf(a.signals(sid2), "codec").empty(); }));
    EXPECT_EQ(payloadOf(a.signals(sid2), "auth"), "");  // a blank password is not sent
    ASSERT_TRUE(acceptSessionRequest(http_, url(), sid2, a.id, a.secret).ok());
    ASSERT_TRUE(waitUntil([&] { return r.statusWords().size() >= 3; }));
    c->waitIdle(10s);
    EXPECT_EQ(r.lastStatus(), a.id + "|webrtc_h264|" + sid2 + "|");
    EXPECT_EQ(c->current()->viewerSecret(), secret);
    EXPECT_THAT(r.get(&AppRecord::scripts).back(), HasSubstr(R"(,"h264");)"));
    EXPECT_THAT(r.get(&AppRecord::scripts).back(), HasSubstr("поток запускается (H264)..."));
}

TEST_F(ConsoleBroker, RejectionAndSilenceEndInTheirTexts) {
    AppRecord r;
    const std::string base = std::string(kBase) + "-reject";
    TestAgent a = agent(base + ":agent");
    auto c = console(r, base);
    c->connectTo(a.id, "");
    const std::string sid = a.waitPending();
    ASSERT_FALSE(sid.empty());
    // The agent asks for its password after the tab opened: the tab opens again with the prompt.
    ASSERT_TRUE(postSignalAgent(http_, url(), sid, a.id, a.secret, "auth_required", {{"required", true}}).ok());
    const std::string withPrompt = openSessionTabScript(sessionTabInfoJSON(a.id, true, sid));
    ASSERT_TRUE(waitUntil([&] {
        auto sc = r.get(&AppRecord::scripts);
        return std::find(sc.begin(), sc.end(), withPrompt) != sc.end();
    }));
    EXPECT_THAT(r.get(&AppRecord::scripts),
                ElementsAre(openSessionTabScript(sessionTabInfoJSON(a.id, false, sid)),
                            sessionStatusScript(sid, "в ожидании авторизации..."), withPrompt,
                            sessionStatusScript(sid, "в ожидании авторизации...")));
    ASSERT_TRUE(rejectSessionRequest(http_, url(), sid, a.id, a.secret).ok());
    ASSERT_TRUE(waitUntil([&] { return r.statusWords().size() >= 2; }));
    c->waitIdle(10s);
    EXPECT_EQ(r.lastStatus(), a.id + "|error|" + sid + "|session rejected");
    EXPECT_EQ(r.get(&AppRecord::scripts).back(), sessionStatusScript(sid, "Пользователь отклонил ваш запрос"));
    EXPECT_THAT(r.logs, Contains("viewer error: session rejected"));
    EXPECT_TRUE(r.recents.empty());

    // An agent that never answers: the tab keeps waiting, the status turns to the error.
    AppRecord q;
    auto quiet = console(q, base);
    quiet->setAcceptLimit(1500ms);
    quiet->connectTo(a.id, "");
    const std::string sid2 = a.waitPending();
    ASSERT_TRUE(waitUntil([&] { return q.statusWords().size() >= 2; }));
    quiet->waitIdle(10s);
    EXPECT_EQ(q.lastStatus(), a.id + "|error|" + sid2 + "|session not accepted in time");
    EXPECT_EQ(q.get(&AppRecord::scripts).back(), sessionStatusScript(sid2, "в ожидании авторизации..."));

    // A blank agent ID changes nothing.
    AppRecord none;
    auto idle = console(none, base);
    idle->connectTo("   ", "x");
    EXPECT_TRUE(none.statuses.empty());
    EXPECT_FALSE(idle->current());
}

TEST_F(ConsoleBroker, NoCachedSecretFailsBeforeAnySession) {
    const std::string base = std::string(kBase) + "-nosecret";
    TestAgent a = agent(base + ":agent");
    // The broker issued this viewer's secret to someone else: our configuration has none.
    ASSERT_TRUE(registerViewer(http_, url(), "Viewer", base + ":viewer").ok());
    AppRecord r;
    auto c = console(r, base);
    c->connectTo(a.id, "");
    ASSERT_TRUE(waitUntil([&] { return r.statusWords().size() >= 2; }));
    c->waitIdle(10s);
    EXPECT_EQ(r.lastStatus(), a.id + "|error||" + kNoCachedViewerSecret);
    EXPECT_TRUE(r.scripts.empty());
    auto pending = listPendingSessionsAgent(http_, url(), a.id, a.secret);
    ASSERT_TRUE(pending.ok());
    EXPECT_TRUE(pending->empty());
    auto all = http_.send({"GET", url() + "/api/v1/sessions?agent_id=" + a.id, {{"X-Client-ID", a.id}, {"X-Client-Secret", a.secret}}, {}});
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(nlohmann::json::parse(all->body)["sessions"].size(), 0u) << all->body;
}

TEST_F(ConsoleBroker, SignalBridgeAndFinishing) {
    AppRecord r;
    const std::string base = std::string(kBase) + "-bridge";
    TestAgent a = agent(base + ":agent");
    r.agent = agentIdentity{a.id, a.secret};
    auto c = console(r, base);
    EXPECT_EQ(c->webrtcTurn(), R"({"error":"no viewer"})");
    EXPECT_EQ(c->webrtcGetSignals("s", 0, 0), "[]");
    c->finishSpecificSession("whatever", "closed_by_user");  // no runtime: nothing
    EXPECT_TRUE(r.logs.empty());

    std::vector<std::string> sids;
    for (int i = 0; i < 2; ++i) {
        c->connectTo(a.id, "");
        sids.push_back(a.waitPending());
        ASSERT_FALSE(sids.back().empty());
        ASSERT_TRUE(acceptSessionRequest(http_, url(), sids.back(), a.id, a.secret).ok());
        c->waitIdle(10s);
    }

    auto turn = nlohmann::json::parse(c->webrtcTurn());
    EXPECT_EQ(turn["urls"], nlohmann::json::array({"turn:127.0.0.1:3478?transport=udp"}));
    EXPECT_FALSE(turn["username"].get<std::string>().empty());
    EXPECT_FALSE(turn["credential"].get<std::string>().empty());
    EXPECT_TRUE(turn["ttl"].is_number());

    // Posts: an empty payload is {}, payloads are encoded compactly with sorted keys.
    EXPECT_EQ(c->webrtcPostSignal(" " + sids[0] + " ", " quality ", ""), "");
    EXPECT_EQ(c->webrtcPostSignal(sids[0], "display", R"({ "index": 1, "all": false })"), "");
    EXPECT_THAT(c->webrtcPostSignal(sids[0], "display", "{]"), ::testing::StartsWith("bad payload json: "));
    c->sendAuth(sids[0], " pw ");
    auto agentSide = a.signals(sids[0]);
    EXPECT_EQ(payloadOf(agentSide, "quality"), "{}");
    EXPECT_EQ(payloadOf(agentSide, "display"), R"({"all":false,"index":1})");
    EXPECT_EQ(payloadOf(agentSide, "auth"), R"({"password":" pw "})");
    EXPECT_EQ(std::count_if(agentSide.begin(), agentSide.end(), [](auto& s) { return s.type == "display"; }), 1);

    // The poll: records in the page's shape, from both sides, after the cursor.
    ASSERT_TRUE(postSignalAgent(http_, url(), sids[0], a.id, a.secret, "displays", {{"count", 2}}).ok());
    auto polled = nlohmann::json::parse(c->webrtcGetSignals(sids[0], 0, -5));
    ASSERT_TRUE(polled.is_array());
    ASSERT_GE(polled.size(), 4u);
    const auto& last = polled.back();
    EXPECT_EQ(last["type"], "displays");
    EXPECT_EQ(last["sender_role"], "agent");
    EXPECT_EQ(last["payload"], R"({"count":2})");
    std::vector<std::string> keys;
    for (auto it = last.begin(); it != last.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.size(), 4u);
    const int64_t cursor = last["id"].get<int64_t>();
    EXPECT_EQ(c->webrtcGetSignals(sids[0], cursor, 0), "[]");
    // A long poll returns as soon as a signal arrives.
    std::thread later([&] {
        std::this_thread::sleep_for(300ms);
        (void)postSignalAgent(http_, url(), sids[0], a.id, a.secret, "codec_active", {{"value", "h264"}});
    });
    auto t0 = std::chrono::steady_clock::now();
    auto waited = nlohmann::json::parse(c->webrtcGetSignals(sids[0], cursor, 20000));
    later.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    ASSERT_EQ(waited.size(), 1u);
    EXPECT_EQ(waited[0]["type"], "codec_active");
    // A broker error comes back as one "error" element carrying the cursor.
    auto failed = nlohmann::json::parse(c->webrtcGetSignals("no-such-session", 42, 0));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["id"], 42);
    EXPECT_EQ(failed[0]["type"], "error");
    EXPECT_THAT(failed[0]["payload"].get<std::string>(), ::testing::StartsWith("get signals failed: "));

    // Finishing the tab that is not active leaves the active session; finishing it clears it.
    c->setActiveSession(sids[1]);
    EXPECT_EQ(r.get(&AppRecord::stateSid), sids[1]);
    {
        std::lock_guard lock(r.mu);
        r.scripts.clear();
    }
    c->finishSpecificSession(" " + sids[0] + " ", "closed_by_user");
    EXPECT_EQ(a.sessionStatus(sids[0]), "finished");
    EXPECT_EQ(r.get(&AppRecord::stateSid), sids[1]);
    EXPECT_EQ(c->activeSessionID(), sids[1]);
    EXPECT_THAT(r.scripts, ElementsAre(stopSessionScript(sids[0])));
    EXPECT_THAT(r.logs, Contains("finish session (tab close): " + sids[0]));
    EXPECT_THAT(r.logs, Contains("session finished: " + sids[0]));
    c->finishSpecificSession(sids[1], "closed_by_user");
    EXPECT_EQ(a.sessionStatus(sids[1]), "finished");
    EXPECT_EQ(r.get(&AppRecord::stateSid), "");
    EXPECT_EQ(c->activeSessionID(), "");

    // finishSession works on the state's session; without one it does nothing.
    c->finishSession("user");
    EXPECT_THAT(r.logs, Not(Contains(::testing::StartsWith("finish session: "))));
    c->connectTo(a.id, "");
    const std::string sid3 = a.waitPending();
    ASSERT_TRUE(acceptSessionRequest(http_, url(), sid3, a.id, a.secret).ok());
    c->waitIdle(10s);
    EXPECT_EQ(r.get(&AppRecord::stateSid), sid3);
    // Without the agent's secret the broker is not asked: the failure is the status.
    r.agent = agentIdentity{a.id, ""};
    c->finishSession("user");
    EXPECT_EQ(r.lastStatus(), a.id + "|finish_error|" + sid3 + "|missing credentials");
    EXPECT_THAT(r.logs, Contains("finish error: missing credentials"));
    r.agent = agentIdentity{a.id, a.secret};
    c->finishSession("user");
    EXPECT_EQ(r.lastStatus(), "|finished||");
    EXPECT_EQ(a.sessionStatus(sid3), "finished");
    EXPECT_THAT(r.logs, Contains("session finished"));
    // Without the agent runtime nothing happens at all.
    r.agent.reset();
    auto before = r.get(&AppRecord::logs).size();
    c->finishSpecificSession(sid3, "closed_by_user");
    EXPECT_EQ(r.get(&AppRecord::logs).size(), before);
}

TEST_F(ConsoleBroker, OverlappingConnectsEachCompleteWithTheirOwnRuntime) {
    AppRecord r;
    const std::string base = std::string(kBase) + "-overlap";
    TestAgent first = agent(base + "-1:agent");
    TestAgent second = agent(base + "-2:agent");
    auto c = console(r, base);
    c->connectTo(first.id, "");
    const std::string sid1 = first.waitPending();
    ASSERT_FALSE(sid1.empty());
    auto rt1 = c->current();
    c->connectTo(second.id, "");
    const std::string sid2 = second.waitPending();
    ASSERT_FALSE(sid2.empty());
    auto rt2 = c->current();
    EXPECT_NE(rt1, rt2);
    // The later answer first: both end accepted, each with its own session.
    ASSERT_TRUE(acceptSessionRequest(http_, url(), sid2, second.id, second.secret).ok());
    ASSERT_TRUE(acceptSessionRequest(http_, url(), sid1, first.id, first.secret).ok());
    ASSERT_TRUE(waitUntil([&] {
        auto s = r.get(&AppRecord::statuses);
        return std::count_if(s.begin(), s.end(), [](auto& x) { return x.find("|webrtc_h264|") != std::string::npos; }) == 2;
    }));
    c->waitIdle(10s);
    auto s = r.get(&AppRecord::statuses);
    EXPECT_THAT(s, Contains(first.id + "|accepted|" + sid1 + "|"));
    EXPECT_THAT(s, Contains(second.id + "|accepted|" + sid2 + "|"));
    EXPECT_EQ(rt1->sessionID(), sid1);
    EXPECT_EQ(rt2->sessionID(), sid2);
    EXPECT_EQ(c->current(), rt2);
    EXPECT_EQ(rt1->viewerID(), rt2->viewerID());
}

// Polls that do not wait use a client with a 2 s limit; waiting polls the runtime's 30 s one.
// (A scripted broker: the real one never holds a poll without wait_ms.)
TEST(ConsoleScripted, PollsWithoutWaitGiveUpAfterTwoSeconds) {
    test::TempDir dir;
    testing::ScopedEnv env;
    testing::isolateUserFolders(env, dir.path());
    std::atomic<int> delayMs{0};
    testing::FakeHttpServer server([&](const testing::RecordedRequest& q) -> testing::FakeResponse {
        if (q.target == "/api/v1/client/register") return {200, R"({"client":{"id":"777777"},"client_secret":"s"})"};
        if (q.target == "/api/v1/sessions") return {200, R"({"session":{"id":"S1"}})"};
        if (q.target == "/api/v1/sessions/S1") return {200, R"({"session":{"status":"Accepted"}})"};  // any case
        if (q.method == "GET" && startsWith(q.target, "/api/v1/sessions/S1/signals")) {
            return {200, R"({"signals":[]})", delayMs.load()};
        }
        return {200, "{}"};
    });
    AppRecord r;
    viewerConsole c(portsFor(r, server.baseUrl()), "scripted");
    c.connectTo("123456", "");
    ASSERT_TRUE(ConsoleBroker::waitUntil([&] { return r.statusWords().size() >= 3; }));
    c.waitIdle(10s);
    EXPECT_EQ(r.lastStatus(), "123456|webrtc_h264|S1|");

    delayMs = 3000;
    auto t0 = std::chrono::steady_clock::now();
    auto failed = nlohmann::json::parse(c.webrtcGetSignals("S1", 5, -5));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 2900ms);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["id"], 5);
    EXPECT_EQ(failed[0]["type"], "error");
    EXPECT_THAT(failed[0]["payload"].get<std::string>(), HasSubstr("/api/v1/sessions/S1/signals?after=5&limit=50&wait_ms=0"));
    EXPECT_EQ(server.last().target, "/api/v1/sessions/S1/signals?after=5&limit=50&wait_ms=0");
    EXPECT_EQ(server.last().header("X-Viewer-ID").value_or(""), "777777");

    delayMs = 2500;
    EXPECT_EQ(c.webrtcGetSignals("S1", 5, 100), "[]");
    EXPECT_EQ(c.webrtcGetSignals("S1", 5, 20000), "[]");
    EXPECT_EQ(server.last().target, "/api/v1/sessions/S1/signals?after=5&limit=50&wait_ms=15000");
}

}  // namespace
}  // namespace velkor
