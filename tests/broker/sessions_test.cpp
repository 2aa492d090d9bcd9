// Sessions over real HTTP: creation, listing, status, accept/reject/finish and who may do what.
#include <gtest/gtest.h>

#include <thread>

#include "broker_api.h"

namespace velkor::test {
namespace {

// Each test registers four fresh identities in SetUp: agent and viewer are the two sides of the
// sessions it creates, viewersAgent is an agent whose machine ID shares the viewer's base, and
// stranger shares nothing with either of them.
class SessionsTest : public SharedBrokerTest<SessionsTest> {
public:
    static BrokerOptions brokerOptions() { return unlimitedBroker(); }

protected:
    void SetUp() override {
        // One desktop: agent and viewer identities share the base machine ID.
        static int n = 0;
        // The static counter gives each test its own base (sess-1, sess-2, ...), so no two tests
        // register the same machine ID and none of them sees another test's clients or sessions.
        const std::string base = "sess-" + std::to_string(++n);
        agent = api().registerClient("agent", base + "-a:agent");
        viewer = api().registerClient("viewer", base + "-v:viewer");
        // The same "-v" base as the viewer but in the agent role; later tests let this identity
        // finish sessions and read the viewer's list, but not accept or reject.
        viewersAgent = api().registerClient("agent", base + "-v:agent");
        stranger = api().registerClient("agent", base + "-s:agent");
    }
    // The query is appended as given, unescaped, so callers build it from IDs that need no
    // escaping; `who` supplies the credential headers.
    HttpResult list(const std::string& query, const Identity& who) const {
        return httpGet(api().url("/api/v1/sessions?" + query), creds(who));
    }
    // Keeps the order of the answer, which the tests compare against. An error body or one without
    // a "sessions" array gives an empty vector, so a mismatch shows up as a failed comparison
    // rather than an exception.
    static std::vector<std::string> ids(const HttpResult& r) {
        std::vector<std::string> out;
        auto j = r.json();
        if (j.is_object() && j["sessions"].is_array()) {
            for (const auto& s : j["sessions"]) out.push_back(s["id"]);
        }
        return out;
    }

    Identity agent, viewer, viewersAgent, stranger;
};

TEST_F(SessionsTest, CreatedSessionIsPendingAndReadableByAnyone) {
    auto r = api().createSessionRaw(viewer, agent.id);
    ASSERT_EQ(r.status, 200) << r.body;
    auto s = r.json()["session"];
    const std::string sid = s["id"];
    // Example: a session ID has 32 characters.
    EXPECT_EQ(sid.size(), 32u);  // 128 random bits as hex
    EXPECT_EQ(s["agent_id"], agent.id);
    EXPECT_EQ(s["viewer_id"], viewer.id);
    EXPECT_EQ(s["status"], "pending");
    // All five keys are present even on a pending session, where the finish and reject fields have
    // not been set yet.
    for (const char* key : {"created_at", "updated_at", "finished_at", "reason", "reject_reason"}) {
        EXPECT_TRUE(s.contains(key)) << key;
    }

    auto got = api().getSession(sid);  // no credentials
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.json()["session"]["viewer_id"], viewer.id);
    // An ID of the right length that no session has is answered with 404.
    EXPECT_EQ(api().getSession("00000000000000000000000000000000").status, 404);
}

// Each case sends the same POST with its own body and headers. Missing or bad secrets give 401, a
// caller that is not the named viewer gives 403, an agent ID that is unknown or belongs to a
// viewer gives 404, and malformed input gives 400. Every refusal carries an "error" member.
TEST_F(SessionsTest, CreationIsCheckedAgainstTheCaller) {
    // ordered_json keeps agent_id before viewer_id when dumped, so the body text is the same in
    // every case that reuses it.
    nlohmann::ordered_json body{{"agent_id", agent.id}, {"viewer_id", viewer.id}};
    struct Case {
        const char* name;
        std::string body;
        Headers headers;
        long status;
    };
    const Case cases[] = {
        {"no credentials", body.dump(), {}, 401},
        {"wrong secret", body.dump(), {{"X-Client-ID", viewer.id}, {"X-Client-Secret", "nope"}}, 401},
        {"viewer id with secret", body.dump(), {{"X-Viewer-ID", viewer.id}, {"X-Client-Secret", viewer.secret}}, 200},
        {"someone else's viewer id", body.dump(), creds(stranger), 403},
        {"agent as viewer", nlohmann::json{{"agent_id", agent.id}, {"viewer_id", stranger.id}}.dump(), creds(stranger), 403},
        {"unknown agent", nlohmann::json{{"agent_id", "000001"}, {"viewer_id", viewer.id}}.dump(), creds(viewer), 404},
        {"viewer as agent", nlohmann::json{{"agent_id", viewer.id}, {"viewer_id", viewer.id}}.dump(), creds(viewer), 404},
        {"missing agent", nlohmann::json{{"viewer_id", viewer.id}}.dump(), creds(viewer), 400},
        {"broken JSON", "{\"agent_id\": ", creds(viewer), 400},
    };
    for (const auto& c : cases) {
        // A copy, because the cases are const and each request needs a Content-Type header added.
        Headers h = c.headers;
        h.emplace_back("Content-Type", "application/json");
        auto r = httpRequest("POST", api().url("/api/v1/sessions"), c.body, h);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (c.status != 200) {
            EXPECT_TRUE(r.json().contains("error")) << c.name;
        }
    }
}

// s1 is accepted and s2 stays pending, so the status filter has one session on each side to tell
// apart.
TEST_F(SessionsTest, PendingListBelongsToTheAgent) {
    const std::string s1 = api().createSession(viewer, agent.id);
    const std::string s2 = api().createSession(viewer, agent.id);
    ASSERT_EQ(api().action(s1, "accept", agent).status, 200);

    auto pending = list("agent_id=" + agent.id + "&status=pending&limit=10", agent);
    ASSERT_EQ(pending.status, 200) << pending.body;
    EXPECT_EQ(ids(pending), std::vector<std::string>{s2});
    EXPECT_EQ(pending.json()["sessions"][0]["status"], "pending");
    EXPECT_EQ(ids(list("agent_id=" + agent.id + "&status=accepted", agent)), std::vector<std::string>{s1});
    // Newest first when no status is given.
    EXPECT_EQ(ids(list("agent_id=" + agent.id, agent)), (std::vector<std::string>{s2, s1}));

    // A stranger gets 403 and a caller without credentials gets 401. A missing agent_id, an
    // unknown status word, a non-numeric limit and a zero limit each give 400.
    EXPECT_EQ(list("agent_id=" + agent.id + "&status=pending", stranger).status, 403);
    EXPECT_EQ(httpGet(api().url("/api/v1/sessions?agent_id=" + agent.id + "&status=pending")).status, 401);
    EXPECT_EQ(list("status=pending", agent).status, 400);
    EXPECT_EQ(list("agent_id=" + agent.id + "&status=sideways", agent).status, 400);
    EXPECT_EQ(list("agent_id=" + agent.id + "&limit=ten", agent).status, 400);
    EXPECT_EQ(list("agent_id=" + agent.id + "&limit=0", agent).status, 400);
}

// Three sessions are created oldest to newest; limit=2 must return the newest two, newest first.
TEST_F(SessionsTest, ViewerListIsNewestFirstAndLimited) {
    std::vector<std::string> created;
    for (int i = 0; i < 3; ++i) created.push_back(api().createSession(viewer, agent.id));
    auto r = list("limit=2&viewer_id=" + viewer.id, viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ids(r), (std::vector<std::string>{created[2], created[1]}));
    EXPECT_EQ(r.json()["sessions"][0]["agent_id"], agent.id);
    // The desktop's own agent identity may read its viewer's recent sessions.
    EXPECT_EQ(list("limit=50&viewer_id=" + viewer.id, viewersAgent).status, 200);
    // The machine link counts only for the desktop's own agent identity; an unrelated agent is
    // refused.
    EXPECT_EQ(list("limit=50&viewer_id=" + viewer.id, stranger).status, 403);
}

// Neither the viewer nor the agent identity on the viewer's desktop may accept or reject; only the
// session's agent can.
TEST_F(SessionsTest, OnlyTheAgentAcceptsOrRejects) {
    const std::string sid = api().createSession(viewer, agent.id);
    for (const Identity* who : {&viewer, &stranger, &viewersAgent}) {
        EXPECT_EQ(api().action(sid, "accept", *who).status, 403);
        EXPECT_EQ(api().action(sid, "reject", *who).status, 403);
    }
    // Without credentials the answer is 401, and after every refusal the session is still pending.
    EXPECT_EQ(httpPost(api().url("/api/v1/sessions/" + sid + "/accept"), "{}").status, 401);
    EXPECT_EQ(api().sessionStatus(sid), "pending");

    // Headless agents send "{}", the desktop sends nothing; both accept.
    auto r = api().action(sid, "accept", agent, "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["session"]["status"], "accepted");
    EXPECT_EQ(api().action(sid, "accept", agent).status, 200);  // repeated: same answer
    EXPECT_EQ(api().action(sid, "reject", agent).status, 409);  // too late to reject
    // The refused reject left the accepted state untouched.
    EXPECT_EQ(api().sessionStatus(sid), "accepted");
}

// A rejected session can still be finished. Finishing adds reason and finished_at and keeps the
// reject_reason that the rejection set.
TEST_F(SessionsTest, RejectionKeepsItsReasonUntilFinished) {
    const std::string sid = api().createSession(viewer, agent.id);
    auto r = api().action(sid, "reject", agent);
    ASSERT_EQ(r.status, 200) << r.body;
    auto s = r.json()["session"];
    EXPECT_EQ(s["status"], "rejected");
    EXPECT_NE(s["reject_reason"].get<std::string>().find("user"), std::string::npos);
    // A rejected session cannot become accepted, so the broker answers 409.
    EXPECT_EQ(api().action(sid, "accept", agent).status, 409);

    auto fin = api().action(sid, "finish", viewer, R"({"reason":"closed_by_user"})");
    ASSERT_EQ(fin.status, 200) << fin.body;
    auto f = fin.json()["session"];
    EXPECT_EQ(f["status"], "finished");
    EXPECT_EQ(f["reason"], "closed_by_user");
    // Finishing does not clear or rewrite reject_reason.
    EXPECT_EQ(f["reject_reason"], s["reject_reason"]);
    EXPECT_FALSE(f["finished_at"].get<std::string>().empty());
}

TEST_F(SessionsTest, FinishingIsAllowedToBothSidesAndTheirMachine) {
    struct Case {
        const char* name;
        const Identity* who;
        long status;
    };
    const Case cases[] = {
        {"agent", &agent, 200},
        {"viewer", &viewer, 200},
        {"agent identity of the viewer's desktop", &viewersAgent, 200},
        {"unrelated client", &stranger, 403},
    };
    // Each case uses a fresh session accepted beforehand, so only the identity that finishes it
    // differs between cases.
    for (const auto& c : cases) {
        const std::string sid = api().createSession(viewer, agent.id);
        ASSERT_EQ(api().action(sid, "accept", agent).status, 200);
        auto r = api().action(sid, "finish", *c.who, R"({"reason":"user"})");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // A refused finish leaves the session accepted.
        EXPECT_EQ(api().sessionStatus(sid), c.status == 200 ? "finished" : "accepted") << c.name;
    }
    // This session is still pending: a malformed body is refused, an empty body finishes it with
    // an empty reason, and a second finish answers 200 without replacing that reason.
    const std::string sid = api().createSession(viewer, agent.id);
    EXPECT_EQ(api().action(sid, "finish", agent, "{not json").status, 400);
    EXPECT_EQ(api().action(sid, "finish", agent, "").status, 200);  // no body: no reason
    auto again = api().action(sid, "finish", viewer, R"({"reason":"second"})");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["session"]["reason"], "");  // the first finish stands
    EXPECT_EQ(api().action("ffffffffffffffffffffffffffffffff", "finish", agent).status, 404);
}

// This test starts its own broker because it needs --pending-timeout, which the shared broker of
// the fixture does not use.
TEST(SessionExpiryTest, PendingSessionsExpire) {
    BrokerProcess broker(unlimitedBroker({"--pending-timeout", "1"}));
    auto started = broker.start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    BrokerApi api(broker);
    Identity agent = api.registerClient("agent", "expiry:agent");
    Identity viewer = api.registerClient("viewer", "expiry:viewer");
    const std::string sid = api.createSession(viewer, agent.id);
    std::string status;
    // Checks every 100 ms, for at most 300 tries, and stops as soon as the status reads
    // "finished".
    for (int i = 0; i < 300 && status != "finished"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = api.sessionStatus(sid);
    }
    EXPECT_EQ(status, "finished");
    EXPECT_EQ(api.getSession(sid).json()["session"]["reason"], "pending_timeout");
    // The expired session has also left the agent's pending list.
    auto pending = httpGet(api.url("/api/v1/sessions?agent_id=" + agent.id + "&status=pending"), creds(agent));
    EXPECT_EQ(pending.json()["sessions"].size(), 0u) << pending.body;
    // Its mailbox is closed too.
    EXPECT_EQ(api.getSignals(sid, creds(viewer)).status, 410);
}

}  // namespace
}  // namespace velkor::test
