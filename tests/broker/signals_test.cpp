// Signal mailboxes over real HTTP: posting, cursors, long polls, who may read and write.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "broker_api.h"

namespace velkor::test {
namespace {

// --max-signals 60 caps the number of signals stored per session; the last test counts up to that
// cap.
class SignalsTest : public SharedBrokerTest<SignalsTest> {
public:
    static BrokerOptions brokerOptions() { return unlimitedBroker({"--max-signals", "60"}); }

protected:
    void SetUp() override {
        static int n = 0;
        const std::string base = "sig-" + std::to_string(++n);
        agent = api().registerClient("agent", base + "-a:agent");
        viewer = api().registerClient("viewer", base + "-v:viewer");
        viewersAgent = api().registerClient("agent", base + "-v:agent");
        // Unlike the sessions suite, the stranger here is a viewer, so the 403 cases also cover
        // another client of the same role.
        stranger = api().registerClient("viewer", base + "-s:viewer");
        // Every test starts from a new session that is still pending; posting and reading work
        // before the agent accepts.
        sid = api().createSession(viewer, agent.id);
    }
    // An error body yields an empty array, so size checks fail with a message instead of throwing
    // on a missing key.
    static nlohmann::json signalsOf(const HttpResult& r) {
        auto j = r.json();
        return j.is_object() && j.contains("signals") ? j["signals"] : nlohmann::json::array();
    }

    Identity agent, viewer, viewersAgent, stranger;
    std::string sid;
};

TEST_F(SignalsTest, SignalRecordsCarryTheSenderFromTheCredentials) {
    const std::string payload = R"({"value":"h264"})";
    // A forged sender in the body changes nothing.
    nlohmann::ordered_json body{{"type", "codec"}, {"payload", payload}, {"sender_role", "agent"}, {"sender_id", agent.id}};
    // The viewer posts this one while the body claims the agent's role and ID; the record read
    // back must name the viewer.
    auto posted = httpPost(api().url("/api/v1/sessions/" + sid + "/signals"), body.dump(), creds(viewer));
    ASSERT_EQ(posted.status, 200) << posted.body;
    ASSERT_EQ(api().postSignal(sid, creds(agent), "auth_required", R"({"required":true})").status, 200);

    // after=0 reads from the start of the mailbox.
    auto r = api().getSignals(sid, creds(agent), "after=0&limit=50");
    ASSERT_EQ(r.status, 200) << r.body;
    auto sigs = signalsOf(r);
    ASSERT_EQ(sigs.size(), 2u);
    const auto& first = sigs[0];
    EXPECT_TRUE(first["id"].is_number_integer());
    EXPECT_EQ(first["session_id"], sid);
    EXPECT_EQ(first["sender_role"], "viewer");
    EXPECT_EQ(first["sender_id"], viewer.id);
    EXPECT_EQ(first["type"], "codec");
    EXPECT_EQ(first["payload"], payload);  // the text comes back unchanged
    EXPECT_FALSE(first["created_at"].get<std::string>().empty());
    EXPECT_EQ(sigs[1]["sender_role"], "agent");
    // IDs grow in posting order; the cursor tests rely on this.
    EXPECT_GT(sigs[1]["id"].get<int64_t>(), first["id"].get<int64_t>());
}

// With 55 signals, the first page is capped at 50 and a cursor at its last ID returns the other 5.
// Those start at n=50, so `after` returns only signals with larger IDs.
TEST_F(SignalsTest, CursorAndLimitPageThroughTheMailbox) {
    for (int i = 0; i < 55; ++i) {
        ASSERT_EQ(api().postSignal(sid, creds(viewer), "ice", "{\"n\":" + std::to_string(i) + "}").status, 200);
    }
    // limit above 50 is served as 50; no limit means 50 too.
    auto page1 = signalsOf(api().getSignals(sid, creds(agent), "after=0&limit=500"));
    ASSERT_EQ(page1.size(), 50u);
    EXPECT_EQ(signalsOf(api().getSignals(sid, creds(agent))).size(), 50u);
    // The last ID of a page is the cursor for the next page.
    const int64_t last = page1.back()["id"];
    auto page2 = signalsOf(api().getSignals(sid, creds(agent), "after=" + std::to_string(last) + "&limit=50"));
    ASSERT_EQ(page2.size(), 5u);
    EXPECT_EQ(page2[0]["payload"], "{\"n\":50}");
    auto small = signalsOf(api().getSignals(sid, creds(agent), "after=0&limit=10"));
    EXPECT_EQ(small.size(), 10u);
    // A cursor at the newest ID returns an empty page.
    EXPECT_TRUE(signalsOf(api().getSignals(sid, creds(agent), "after=" + std::to_string(page2.back()["id"].get<int64_t>()))).empty());
}

TEST_F(SignalsTest, LongPollReturnsWhenASignalArrives) {
    // A poll waiting up to 15 s gets the signal posted while it waits; when the wake-up were
    // missing it would come back empty at its deadline.
    auto poll = std::async(std::launch::async, [&] {
        // This poll uses the X-Viewer-ID header form. It asks to wait up to 15000 ms and passes a
        // much larger last argument.
        return api().getSignals(sid, {{"X-Viewer-ID", viewer.id}, {"X-Client-Secret", viewer.secret}},
                                "after=0&limit=50&wait_ms=15000", 60000);
    });
    // Give the poll time to reach the broker, then post.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(api().postSignal(sid, creds(agent), "answer", R"({"type":"answer","sdp":"v=0"})").status, 200);
    auto r = poll.get();
    ASSERT_EQ(r.status, 200) << r.body;
    auto sigs = signalsOf(r);
    // Exactly the one signal posted while the poll waited; nothing else is in the mailbox.
    ASSERT_EQ(sigs.size(), 1u) << r.body;
    EXPECT_EQ(sigs[0]["type"], "answer");
}

TEST_F(SignalsTest, LongPollEndsWithGoneWhenTheSessionFinishes) {
    auto poll = std::async(std::launch::async, [&] {
        return api().getSignals(sid, creds(agent), "after=0&wait_ms=15000", 60000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(api().action(sid, "finish", viewer, R"({"reason":"closed_by_user"})").status, 200);
    // The waiting poll is ended by the finish and answered with 410.
    EXPECT_EQ(poll.get().status, 410);
    // Afterwards the mailbox refuses reads and posts.
    EXPECT_EQ(api().getSignals(sid, creds(agent)).status, 410);
    EXPECT_EQ(api().postSignal(sid, creds(viewer), "ice", "{}").status, 410);
}

// With wait_ms=0 the broker answers at once, with an empty array rather than a missing or null
// member.
TEST_F(SignalsTest, EmptyPollWithoutWaitAnswersAtOnce) {
    auto r = api().getSignals(sid, creds(viewer), "after=0&limit=10&wait_ms=0");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(signalsOf(r).is_array());
    EXPECT_TRUE(signalsOf(r).empty());
}

// Every header form with the right secret is accepted. A missing secret, another client's secret
// or an unknown ID gives 401. A client outside the session gives 403, even the agent identity on
// the viewer's desktop. Reads and posts are checked with the same headers.
TEST_F(SignalsTest, OnlyTheSessionsOwnSidesUseTheMailbox) {
    ASSERT_EQ(api().postSignal(sid, creds(viewer), "viewer_profile", "{}").status, 200);
    struct Case {
        const char* name;
        Headers headers;
        long status;
    };
    const Case cases[] = {
        {"agent", creds(agent), 200},
        {"agent identity header", {{"X-Agent-ID", agent.id}, {"X-Client-Secret", agent.secret}}, 200},
        {"viewer identity header", {{"X-Viewer-ID", viewer.id}, {"X-Client-Secret", viewer.secret}}, 200},
        {"identity without secret", {{"X-Viewer-ID", viewer.id}}, 401},
        {"wrong secret", {{"X-Agent-ID", agent.id}, {"X-Client-Secret", viewer.secret}}, 401},
        {"unknown client", {{"X-Client-ID", "000002"}, {"X-Client-Secret", viewer.secret}}, 401},
        {"another viewer", creds(stranger), 403},
        // The machine rule covers finishing only, not reading or posting.
        {"agent identity of the viewer's desktop", creds(viewersAgent), 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api().getSignals(sid, c.headers, "after=0").status, c.status) << "get " << c.name;
        EXPECT_EQ(api().postSignal(sid, c.headers, "ice", "{}").status, c.status) << "post " << c.name;
    }
    // A session ID no session has gives 404 before any mailbox check.
    EXPECT_EQ(api().getSignals("0123456789abcdef0123456789abcdef", creds(agent)).status, 404);
}

TEST_F(SignalsTest, BadQueriesAndBodiesAreRefused) {
    // `after` must be a non-negative whole number that fits. An overlong value is refused rather
    // than wrapped. `limit` must be a positive whole number and `wait_ms` a non-negative one.
    for (const char* q : {"after=abc", "after=-1", "after=1.5", "after=", "limit=0", "limit=x", "wait_ms=-5",
                          "wait_ms=soon", "after=99999999999999999999999"}) {
        EXPECT_EQ(api().getSignals(sid, creds(agent), q).status, 400) << q;
    }
    const std::string url = api().url("/api/v1/sessions/" + sid + "/signals");
    // Refused bodies: empty, truncated, not an object, without a type, with an empty or non-string
    // type, or with the payload as an object instead of a string of JSON text.
    for (const char* body : {"", "{", "[]", R"({"payload":"{}"})", R"({"type":"","payload":"{}"})",
                             R"({"type":5,"payload":"{}"})", R"({"type":"ice","payload":{"a":1}})"}) {
        EXPECT_EQ(httpPost(url, body, creds(viewer)).status, 400) << body;
    }
}

TEST_F(SignalsTest, AvatarSizedProfilesFitAndLimitsHold) {
    // A viewer profile with a picture as a data URL of a few hundred KiB.
    nlohmann::json profile{{"first_name", "Ada"}, {"avatar", "data:image/png;base64," + std::string(400 * 1024, 'A')}};
    auto big = api().postSignal(sid, creds(viewer), "viewer_profile", profile.dump());
    ASSERT_EQ(big.status, 200) << big.body.substr(0, 200);
    auto back = signalsOf(api().getSignals(sid, creds(agent), "limit=50"));
    ASSERT_EQ(back.size(), 1u);
    // The 400 KiB payload comes back byte for byte.
    EXPECT_EQ(back[0]["payload"], profile.dump());

    // Beyond the payload limit (default 768 KiB) the broker answers 413.
    auto tooBig = api().postSignal(sid, creds(viewer), "viewer_profile", std::string(800 * 1024, 'x'));
    EXPECT_EQ(tooBig.status, 413) << tooBig.body.substr(0, 200);

    // This suite's broker keeps at most 60 signals per session.
    int accepted = 1;
    long status = 200;
    // The count starts at 1 because the profile signal is already stored and the refused 800 KiB
    // post added none. Posting stops at the first answer other than 200, or after 100 tries.
    while (status == 200 && accepted < 100) {
        status = api().postSignal(sid, creds(agent), "ice", "{}").status;
        if (status == 200) ++accepted;
    }
    // With 1 + 59 accepted, the mailbox holds 60 signals, and the next post is refused with 429.
    EXPECT_EQ(accepted, 60);
    EXPECT_EQ(status, 429);
}

}  // namespace
}  // namespace velkor::test
