// A broker on a PostgreSQL database that is slow or gone: the requests that wait for it fail
// within the statement timeout, and everything answered from memory (heartbeats, presence,
// pending lists, signal reads) goes on meanwhile. The one-second limit below is a real deadline:
// a request held up by the storage calls would take the whole statement timeout (2 s here).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "broker_api.h"
#include "core/process.h"
#include "core/strings.h"
#include "support/postgres_process.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Timed {
    long status = 0;
    std::chrono::milliseconds took{0};
};

template <class F>
Timed timed(F request) {
    const auto start = Clock::now();
    HttpResult r = request();
    return Timed{r.status, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

std::string psql() { return (PostgresProcess::binDir() / "psql").string(); }

// A table lock held by another connection for `seconds`, as a long migration or a stuck
// transaction would hold it. Answers once the lock is granted.
Result<ChildProcess> holdTableLock(const std::string& url, const std::string& table, int seconds) {
    auto child = ChildProcess::start({psql(), url, "-q", "-v", "ON_ERROR_STOP=1", "-c",
                                      "BEGIN; LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(" +
                                          std::to_string(seconds) + "); COMMIT;"});
    if (!child) return child.error();
    const std::string granted = "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = '" +
                                table + "' AND l.mode = 'AccessExclusiveLock' AND l.granted";
    for (auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        auto out = runAndCapture({psql(), url, "-tAc", granted}, 10s);
        if (out && out->status.success() && trim(out->output) == "1") return child;
    }
    return Error("the lock on " + table + " was not granted within 20 s");
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PostgresProcess::available()) GTEST_SKIP() << "the PostgreSQL server (package postgresql) is not installed";
    }

    BrokerOptions optionsFor(const std::string& url) const {
        return unlimitedBroker({"--database", url, "--database-connections", "2", "--database-statement-timeout", "2",
                                "--database-connect-timeout", "2"});
    }

    // Requests that need no storage call answer at once (each well within the 2 s a storage
    // call could be held up).
    void memoryAnswersGoOn(const BrokerApi& api, const Identity& agent, const Identity& viewer, const std::string& sid) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const Timed beat = timed([&] { return api.heartbeat(agent); });
            EXPECT_EQ(beat.status, 200);
            EXPECT_LT(beat.took, 1000ms);
            const Timed pending = timed([&] {
                return httpGet(api.url("/api/v1/sessions?agent_id=" + agent.id + "&status=pending"), creds(agent));
            });
            EXPECT_EQ(pending.status, 200);
            EXPECT_LT(pending.took, 1000ms);
            const Timed presence = timed([&] { return httpGet(api.url("/api/v1/client/" + agent.id)); });
            EXPECT_EQ(presence.status, 200);
            EXPECT_LT(presence.took, 1000ms);
            const Timed read = timed([&] { return api.getSignals(sid, creds(viewer)); });
            EXPECT_EQ(read.status, 200);
            EXPECT_LT(read.took, 1000ms);
        }
    }
};

TEST_F(DatabaseTest, AStuckStatementHoldsUpOnlyTheRequestsWaitingForIt) {
    auto pg = sharedPostgres();
    ASSERT_TRUE(pg.ok()) << pg.error().text();
    auto url = (*pg)->createDatabase("stuck");
    ASSERT_TRUE(url.ok()) << url.error().text();
    BrokerProcess broker(optionsFor(url.value()));
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    Identity agent = api.registerClient("agent", "stuck-a:agent");
    Identity viewer = api.registerClient("viewer", "stuck-v:viewer");
    const std::string sid = api.createSession(viewer, agent.id);
    ASSERT_EQ(api.postSignal(sid, creds(viewer), "offer", "sdp").status, 200);

    auto lock = holdTableLock(url.value(), "sessions", 8);
    ASSERT_TRUE(lock.ok()) << lock.error().text();
    // A session creation waits for the table, one pool connection with it.
    auto create = std::async(std::launch::async, [&] { return timed([&] { return api.createSessionRaw(viewer, agent.id); }); });
    std::this_thread::sleep_for(300ms);
    memoryAnswersGoOn(api, agent, viewer, sid);
    // The creation fails after the statement timeout, not after the lock's 8 s.
    const Timed created = create.get();
    EXPECT_EQ(created.status, 500);
    EXPECT_GE(created.took, 1500ms);
    EXPECT_LT(created.took, 6000ms);
    (void)lock->wait();
    // Once the table is free again, so is the broker.
    EXPECT_EQ(api.createSessionRaw(viewer, agent.id).status, 200);
}

TEST_F(DatabaseTest, TheBrokerOutlivesTheDatabaseAndReconnects) {
    PostgresProcess pg;
    ASSERT_TRUE(pg.start().ok());
    auto url = pg.createDatabase("outage");
    ASSERT_TRUE(url.ok()) << url.error().text();
    BrokerProcess broker(optionsFor(url.value()));
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    Identity agent = api.registerClient("agent", "outage-a:agent");
    Identity viewer = api.registerClient("viewer", "outage-v:viewer");
    const std::string sid = api.createSession(viewer, agent.id);

    pg.stop();
    memoryAnswersGoOn(api, agent, viewer, sid);
    // What needs the database fails, and does not hang.
    const Timed created = timed([&] { return api.createSessionRaw(viewer, agent.id); });
    EXPECT_EQ(created.status, 500);
    EXPECT_LT(created.took, 6000ms);

    ASSERT_TRUE(pg.start().ok());
    // Each pool connection comes back with its next statement.
    long status = 0;
    for (auto deadline = Clock::now() + 20s; Clock::now() < deadline && status != 200; std::this_thread::sleep_for(200ms)) {
        status = api.createSessionRaw(viewer, agent.id).status;
    }
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(broker.running());
}

}  // namespace
}  // namespace velkor::test
