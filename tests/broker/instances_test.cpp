// Two brokers on one PostgreSQL database, as behind a TCP load balancer: whichever instance a
// request reaches answers it as the other would. Deadlines here are the system's own: pending
// lists and presence agree within a second, a long poll wakes within 100 ms of a signal
// committed through the other instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "broker_api.h"
#include "core/process.h"
#include "core/strings.h"
#include "support/postgres_process.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

nlohmann::json signalsOf(const HttpResult& r) {
    auto j = r.json();
    return j.is_object() && j.contains("signals") ? j["signals"] : nlohmann::json::array();
}

// How long `probe` took to answer true, asking every 10 ms; nullopt when not within `limit`.
template <class F>
std::optional<std::chrono::milliseconds> within(std::chrono::milliseconds limit, F probe) {
    const auto start = Clock::now();
    for (;;) {
        if (probe()) return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (Clock::now() - start > limit) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

class InstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PostgresProcess::available()) GTEST_SKIP() << "the PostgreSQL server (package postgresql) is not installed";
        auto pg = sharedPostgres();
        ASSERT_TRUE(pg.ok()) << pg.error().text();
        static int n = 0;
        auto url = (*pg)->createDatabase("instances" + std::to_string(++n));
        ASSERT_TRUE(url.ok()) << url.error().text();
        database = url.value();
    }

    // Starts instances A and B on the database with the same settings.
    void startBoth(std::vector<std::string> more = {"--register-rate", "0", "--session-rate", "0"}) {
        BrokerOptions o;
        o.extraArgs = {"--database", database};
        o.extraArgs.insert(o.extraArgs.end(), more.begin(), more.end());
        for (auto* broker : {&a, &b}) {
            *broker = std::make_unique<BrokerProcess>(o);
            auto st = (*broker)->start();
            ASSERT_TRUE(st.ok()) << st.error().text();
        }
    }

    std::vector<std::string> pendingOn(const BrokerApi& api, const Identity& agent) const {
        auto r = httpGet(api.url("/api/v1/sessions?agent_id=" + agent.id + "&status=pending"), creds(agent));
        std::vector<std::string> ids;
        auto j = r.json();
        if (r.status != 200 || !j.is_object() || !j["sessions"].is_array()) return ids;
        for (const auto& s : j["sessions"]) ids.push_back(s.value("id", ""));
        return ids;
    }

    bool onlineOn(const BrokerApi& api, const std::string& id) const {
        auto j = httpGet(api.url("/api/v1/client/" + id)).json();
        return j.is_object() && j.value("online", false);
    }

    // An agent registered through A, a viewer through B, and an accepted session between them.
    struct Pair {
        Identity agent, viewer;
        std::string sid;
    };
    Pair acceptedPair(const std::string& name) {
        Pair p;
        p.agent = A().registerClient("agent", name + "-a:agent");
        p.viewer = B().registerClient("viewer", name + "-v:viewer");
        p.sid = B().createSession(p.viewer, p.agent.id);
        EXPECT_EQ(A().action(p.sid, "accept", p.agent).status, 200);
        return p;
    }

    BrokerApi A() const { return BrokerApi(*a); }
    BrokerApi B() const { return BrokerApi(*b); }

    std::string database;
    std::unique_ptr<BrokerProcess> a, b;
};

TEST_F(InstancesTest, AnAgentOnOneInstanceIsSeenAndServedByTheOther) {
    startBoth();
    Identity agent = A().registerClient("agent", "desk-1:agent", "Desk");
    ASSERT_EQ(A().heartbeat(agent).status, 200);
    // Its credentials and presence hold on B, which never saw it register.
    EXPECT_TRUE(onlineOn(B(), agent.id));
    EXPECT_EQ(B().heartbeat(agent).status, 200);
    Identity wrong = agent;
    wrong.secret = std::string(64, '0');
    EXPECT_EQ(B().heartbeat(wrong).status, 401);
    // Registering the machine again through B answers the same client, without a new secret.
    auto again = B().registerRaw("agent", "desk-1:agent").json();
    EXPECT_EQ(again["client"].value("id", ""), agent.id);
    EXPECT_EQ(again.value("client_secret", "x"), "");

    // A session created on B is in the agent's pending list on A within a second...
    Identity viewer = B().registerClient("viewer", "op-1:viewer");
    const std::string sid = B().createSession(viewer, agent.id);
    auto seen = within(1000ms, [&] { return pendingOn(A(), agent) == std::vector<std::string>{sid}; });
    ASSERT_TRUE(seen) << "the session made on B is not pending on A";
    std::cout << "pending on the other instance after " << seen->count() << " ms\n";

    // ...is accepted through A, and B answers it accepted; B repeats the same answer and refuses
    // the other one.
    auto accepted = A().action(sid, "accept", agent);
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_TRUE(within(1000ms, [&] { return B().sessionStatus(sid) == "accepted"; }));
    EXPECT_EQ(B().action(sid, "accept", agent).status, 200);
    EXPECT_EQ(B().action(sid, "reject", agent).status, 409);
    EXPECT_TRUE(within(1000ms, [&] { return pendingOn(B(), agent).empty(); })) << "still pending on B";
}

TEST_F(InstancesTest, ALongPollOnOneInstanceWakesForASignalPostedThroughTheOther) {
    startBoth();
    Pair p = acceptedPair("poll");
    int64_t cursor = 0;
    for (int round = 0; round < 5; ++round) {
        auto poll = std::async(std::launch::async, [&] {
            auto r = B().getSignals(p.sid, creds(p.viewer), "after=" + std::to_string(cursor) + "&wait_ms=15000");
            return std::make_pair(r, Clock::now());
        });
        std::this_thread::sleep_for(300ms);  // the poll waits on B
        ASSERT_EQ(poll.wait_for(0s), std::future_status::timeout) << "the poll did not wait";
        auto posted = A().postSignal(p.sid, creds(p.agent), "ice", R"({"n":)" + std::to_string(round) + "}");
        const auto answered = Clock::now();
        ASSERT_EQ(posted.status, 200) << posted.body;
        auto [r, woke] = poll.get();
        ASSERT_EQ(r.status, 200) << r.body;
        auto sigs = signalsOf(r);
        ASSERT_EQ(sigs.size(), 1u) << r.body;
        EXPECT_EQ(sigs[0]["payload"], R"({"n":)" + std::to_string(round) + "}");
        cursor = sigs[0]["id"].get<int64_t>();
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(woke - answered);
        std::cout << "round " << round << ": the poll on B answered " << late.count() << " ms after A's answer\n";
        EXPECT_LE(late.count(), 100);
    }

    // Finishing through A ends a poll waiting on B at once (410).
    auto poll = std::async(std::launch::async, [&] {
        return B().getSignals(p.sid, creds(p.viewer), "after=" + std::to_string(cursor) + "&wait_ms=15000").status;
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(A().action(p.sid, "finish", p.agent, R"({"reason":"done"})").status, 200);
    ASSERT_EQ(poll.wait_for(1s), std::future_status::ready) << "the poll on B outlived the session";
    EXPECT_EQ(poll.get(), 410);
    EXPECT_EQ(B().postSignal(p.sid, creds(p.viewer), "ice", "{}").status, 410);
}

// Both sides post at once, each through its own instance, while readers on both instances page
// through with cursors: every reader gets every signal once, in increasing ids, none skipped.
TEST_F(InstancesTest, SignalsPostedThroughBothInstancesReachEveryReaderInOrder) {
    startBoth({"--register-rate", "0", "--session-rate", "0", "--max-signals", "500"});
    Pair p = acceptedPair("busy");
    constexpr int kEach = 80;
    auto post = [&](const BrokerApi& api, const Identity& who, const std::string& tag) {
        for (int i = 0; i < kEach; ++i) {
            auto r = api.postSignal(p.sid, creds(who), "ice", tag + std::to_string(i));
            if (r.status != 200) return r.status;
        }
        return 200L;
    };
    auto read = [&](const BrokerApi& api, const Identity& who) {
        std::vector<std::pair<int64_t, std::string>> got;
        int64_t cursor = 0;
        const auto deadline = Clock::now() + 60s;
        while (got.size() < 2 * kEach && Clock::now() < deadline) {
            auto r = api.getSignals(p.sid, creds(who), "after=" + std::to_string(cursor) + "&limit=50&wait_ms=2000");
            if (r.status != 200) break;
            for (const auto& s : signalsOf(r)) {
                got.emplace_back(s["id"].get<int64_t>(), s["payload"].get<std::string>());
                cursor = got.back().first;
            }
        }
        return got;
    };
    auto readerA = std::async(std::launch::async, read, A(), p.agent);
    auto readerB = std::async(std::launch::async, read, B(), p.viewer);
    auto postA = std::async(std::launch::async, post, A(), p.agent, "a");
    auto postB = std::async(std::launch::async, post, B(), p.viewer, "v");
    ASSERT_EQ(postA.get(), 200);
    ASSERT_EQ(postB.get(), 200);
    std::set<std::string> want;
    for (int i = 0; i < kEach; ++i) want.insert({"a" + std::to_string(i), "v" + std::to_string(i)});
    for (auto* reader : {&readerA, &readerB}) {
        auto got = reader->get();
        ASSERT_EQ(got.size(), want.size());
        std::set<std::string> payloads;
        for (size_t i = 0; i < got.size(); ++i) {
            payloads.insert(got[i].second);
            if (i > 0) {
                EXPECT_GT(got[i].first, got[i - 1].first) << "at " << i;
            }
        }
        EXPECT_EQ(payloads, want);
    }
    // A fresh read through either instance gives the same sequence.
    auto fromA = signalsOf(A().getSignals(p.sid, creds(p.agent), "after=0&limit=50"));
    auto fromB = signalsOf(B().getSignals(p.sid, creds(p.viewer), "after=0&limit=50"));
    EXPECT_EQ(fromA, fromB);
}

TEST_F(InstancesTest, RateLimitsAndCredentialsHoldAcrossInstances) {
    startBoth({"--register-rate", "0", "--session-rate", "2"});
    Identity agent = A().registerClient("agent", "lim-a:agent");
    Identity viewer = B().registerClient("viewer", "lim-v:viewer");
    // Two sessions a minute for the pair, whichever instance is asked.
    EXPECT_EQ(A().createSessionRaw(viewer, agent.id).status, 200);
    EXPECT_EQ(B().createSessionRaw(viewer, agent.id).status, 200);
    auto refusedA = A().createSessionRaw(viewer, agent.id);
    EXPECT_EQ(refusedA.status, 429) << refusedA.body;
    EXPECT_FALSE(refusedA.headers["retry-after"].empty());
    EXPECT_EQ(B().createSessionRaw(viewer, agent.id).status, 429);

    // A secret rotated by the admin command stops working on both instances within a second.
    std::vector<std::string> argv{BrokerProcess::executable(), "admin", "--database", database, "rotate", agent.id};
    auto rot = runAndCapture(argv, 30s);
    ASSERT_TRUE(rot.ok()) << rot.error().text();
    ASSERT_TRUE(rot->status.success()) << rot->output;
    Identity rotated = agent;
    for (const auto& line : split(rot->output, "\n")) {
        if (trim(line).size() == 64) rotated.secret = trim(line);
    }
    ASSERT_NE(rotated.secret, agent.secret) << rot->output;
    for (const auto* api : {&a, &b}) {
        BrokerApi x(**api);
        EXPECT_TRUE(within(1000ms, [&] { return x.heartbeat(agent).status == 401; })) << "old secret still accepted";
        EXPECT_EQ(x.heartbeat(rotated).status, 200);
    }
}

// The idle timeout counts the viewer's activity on whichever instance it talks to: A, which
// sees only the agent, does not end a session whose viewer keeps reading through B.
TEST_F(InstancesTest, TheIdleTimeoutCountsTheViewersActivityOnEitherInstance) {
    startBoth({"--register-rate", "0", "--session-rate", "0", "--session-idle-timeout", "3"});
    Pair p = acceptedPair("idle");
    const auto until = Clock::now() + 6s;
    while (Clock::now() < until) {
        ASSERT_EQ(B().getSignals(p.sid, creds(p.viewer), "after=0&wait_ms=400").status, 200) << "ended while in use";
    }
    EXPECT_EQ(A().sessionStatus(p.sid), "accepted");
    // Once the viewer stops, it ends (checked once a second, activity saved once a second).
    auto ended = within(6000ms, [&] { return A().sessionStatus(p.sid) == "finished"; });
    ASSERT_TRUE(ended) << "the idle session did not end";
    auto j = B().getSession(p.sid).json();
    EXPECT_EQ(j["session"].value("reason", ""), "idle_timeout");
}

// Everything an instance answered is in the database: killing it (SIGKILL) loses none of it.
TEST_F(InstancesTest, KillingOneInstanceLosesNothingItAnswered) {
    startBoth();
    Identity agent = A().registerClient("agent", "kill-a:agent");
    Identity viewer = A().registerClient("viewer", "kill-v:viewer");
    ASSERT_EQ(A().heartbeat(agent).status, 200);
    const std::string sid = A().createSession(viewer, agent.id);
    const std::string pending = A().createSession(viewer, agent.id);
    ASSERT_EQ(A().action(sid, "accept", agent).status, 200);
    std::vector<std::string> sent;
    for (int i = 0; i < 20; ++i) {
        const Identity& who = i % 2 ? agent : viewer;
        sent.push_back(R"({"i":)" + std::to_string(i) + "}");
        ASSERT_EQ(A().postSignal(sid, creds(who), "ice", sent.back()).status, 200);
    }
    a->kill();

    EXPECT_EQ(B().heartbeat(agent).status, 200);
    EXPECT_TRUE(onlineOn(B(), agent.id));
    EXPECT_EQ(B().sessionStatus(sid), "accepted");
    EXPECT_EQ(pendingOn(B(), agent), std::vector<std::string>{pending});
    auto r = B().getSignals(sid, creds(viewer), "after=0&limit=50");
    ASSERT_EQ(r.status, 200) << r.body;
    auto sigs = signalsOf(r);
    ASSERT_EQ(sigs.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sigs[i]["payload"], sent[i]);
        EXPECT_EQ(sigs[i]["sender_role"], i % 2 ? "agent" : "viewer");
    }
    // The session goes on through B, and A started again serves it as it stands.
    ASSERT_EQ(B().postSignal(sid, creds(agent), "answer", "{}").status, 200);
    ASSERT_TRUE(a->start().ok());
    EXPECT_EQ(signalsOf(A().getSignals(sid, creds(agent), "after=0&limit=50")).size(), sent.size() + 1);
    EXPECT_EQ(A().action(pending, "reject", agent).status, 200);
    EXPECT_TRUE(within(1000ms, [&] { return pendingOn(B(), agent).empty(); }));
}

}  // namespace
}  // namespace velkor::test
