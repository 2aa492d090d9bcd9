// The storage contract, run against each backend: SQLite in a temporary folder and PostgreSQL on
// the test process's private cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "peer_events.h"
#include "pg_store.h"
#include "sqlite_store.h"
#include "support/postgres_process.h"
#include "support/temp_dir.h"

namespace velkor::broker {
namespace {

// A new database on the test process's private cluster, named `prefix` and a number.
Result<std::string> newDatabase(const std::string& prefix) {
    auto pg = test::sharedPostgres();
    // Without a usable cluster, the error from sharedPostgres is passed on to the caller.
    if (!pg) return pg.error();
    // The counter makes the names prefix1, prefix2, ..., so each call gets an empty database of
    // its own.
    static int n = 0;
    return (*pg)->createDatabase(prefix + std::to_string(++n));
}

// Opens stores on one database; each call is another connection, as another process would have.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    // The parameter selects the backend. openOne reopens the same database or file, so a test can
    // hold a second connection or reopen after closing the first. The PostgreSQL case is skipped
    // when the server is not installed.
    void SetUp() override {
        if (GetParam() == "postgres") {
            if (!test::PostgresProcess::available()) GTEST_SKIP() << "the PostgreSQL server (package postgresql) is not installed";
            auto url = newDatabase("store");
            ASSERT_TRUE(url.ok()) << url.error().text();
            // The URL is copied into the lambda, so later calls do not depend on the local
            // variable.
            openOne = [u = url.value()]() -> Result<std::unique_ptr<Store>> {
                auto s = PgStore::open(u);
                if (!s) return s.error();
                return std::unique_ptr<Store>(std::move(s.value()));
            };
        } else {
            // The file sits in the fixture's temporary folder, which stays in place for the whole
            // test, so each openOne call reaches the same database.
            openOne = [file = dir.path() / "broker.db"]() -> Result<std::unique_ptr<Store>> {
                auto s = SqliteStore::open(file);
                if (!s) return s.error();
                return std::unique_ptr<Store>(std::move(s.value()));
            };
        }
        // The first connection, used by every test; more come from calling openOne again.
        auto s = openOne();
        ASSERT_TRUE(s.ok()) << s.error().text();
        store = std::move(s.value());
    }

    // All three time fields are set to `at`. Passing a new `at` to an update therefore tries to
    // rewrite the creation time too.
    static Client client(const std::string& id, const std::string& machine, int64_t at = 1000) {
        return Client{id, "agent", "Name " + id, machine, "hash-" + id, at, at, at};
    }
    static Session session(const std::string& id, const std::string& agent, const std::string& viewer,
                           std::string_view status, int64_t at) {
        // Both text fields after the status are empty, the next two time fields are `at` and the
        // last is 0.
        return Session{id, agent, viewer, std::string(status), "", "", at, at, 0};
    }
    static std::vector<std::string> ids(const std::vector<Session>& v) {
        std::vector<std::string> out;
        for (const auto& s : v) out.push_back(s.id);
        return out;
    }

    // dir is declared first, so it is destroyed after store and the folder outlives the store's
    // connection.
    test::TempDir dir;
    std::function<Result<std::unique_ptr<Store>>()> openOne;
    std::unique_ptr<Store> store;
};

TEST_P(StoreTest, ClientsAreWrittenReadRewrittenAndDeleted) {
    ASSERT_TRUE(store->insertClient(client("100001", "m1")).ok());
    ASSERT_TRUE(store->insertClient(client("100002", "m2")).ok());
    // (role, machine ID) names one client; the ID is unique.
    EXPECT_FALSE(store->insertClient(client("100003", "m1")).ok());
    EXPECT_FALSE(store->insertClient(client("100001", "m9")).ok());

    auto found = store->findClient("100001");
    ASSERT_TRUE(found.ok()) << found.error().text();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->machineId, "m1");
    EXPECT_EQ((*found)->secretHash, "hash-100001");
    EXPECT_EQ((*found)->createdAt, 1000);
    // An unknown ID is a successful lookup with an empty optional, not an error.
    EXPECT_FALSE(store->findClient("999999")->has_value());
    auto byMachine = store->findClientByMachine("agent", "m2");
    ASSERT_TRUE(byMachine.ok()) << byMachine.error().text();
    ASSERT_TRUE(byMachine->has_value());
    EXPECT_EQ((*byMachine)->id, "100002");
    // Lookup by machine is scoped by role: the same machine ID under "viewer" finds nothing.
    EXPECT_FALSE(store->findClientByMachine("viewer", "m2")->has_value());

    // Every time field is 5000 here; the test shows that secretIssuedAt and lastSeen take it while
    // createdAt stays at 1000.
    Client changed = client("100001", "m1", 5000);
    changed.displayName = "Ünïcode \"quoted\" name";
    changed.secretHash = "new-hash";
    ASSERT_TRUE(store->updateClient(changed).ok());
    auto again = store->findClient("100001");
    ASSERT_TRUE(again.ok() && again->has_value());
    EXPECT_EQ((*again)->displayName, changed.displayName);
    EXPECT_EQ((*again)->secretHash, "new-hash");
    EXPECT_EQ((*again)->secretIssuedAt, 5000);
    EXPECT_EQ((*again)->lastSeen, 5000);
    EXPECT_EQ((*again)->createdAt, 1000);  // not rewritten

    auto all = store->loadClients();
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 2u);

    // deleteClient returns true when it removed a row and false when there was none, so a second
    // delete gives false without an error.
    EXPECT_TRUE(store->deleteClient("100002").value());
    EXPECT_FALSE(store->deleteClient("100002").value());
    EXPECT_EQ(store->loadClients()->size(), 1u);
}

TEST_P(StoreTest, HeartbeatBatchesMoveLastSeenForwardOnly) {
    // An ID with the characters an array literal escapes, to show they travel unchanged.
    const std::string odd = "a\"b\\c,{d}";
    for (const auto& id : {std::string("100001"), std::string("100002"), odd}) {
        ASSERT_TRUE(store->insertClient(client(id, "m-" + id)).ok());
    }
    // An empty batch is accepted as a no-op.
    EXPECT_TRUE(store->saveLastSeen({}).ok());
    // An unknown ID in the batch is ignored and not created. For 100002, 500 is older than the
    // stored 1000, so 1000 stays.
    ASSERT_TRUE(store->saveLastSeen({{"100001", 7000}, {"100002", 500}, {odd, 8000}, {"404404", 9000}}).ok());
    EXPECT_EQ(store->findClient("100001")->value().lastSeen, 7000);
    EXPECT_EQ(store->findClient("100002")->value().lastSeen, 1000);  // an older time never wins
    EXPECT_EQ(store->findClient(odd)->value().lastSeen, 8000);
    EXPECT_FALSE(store->findClient("404404")->has_value());
}

TEST_P(StoreTest, SessionsAreListedNewestFirstWithFilters) {
    // s1..s4 in creation order; s3 and s4 share a time stamp, so the later insert counts as newer.
    ASSERT_TRUE(store->insertSession(session("s1", "A", "V", status::kFinished, 100)).ok());
    ASSERT_TRUE(store->insertSession(session("s2", "A", "W", status::kPending, 200)).ok());
    ASSERT_TRUE(store->insertSession(session("s3", "A", "V", status::kAccepted, 300)).ok());
    ASSERT_TRUE(store->insertSession(session("s4", "B", "V", status::kPending, 300)).ok());
    EXPECT_FALSE(store->insertSession(session("s1", "A", "V", status::kPending, 400)).ok());

    struct Case {
        SessionFilter filter;
        std::vector<std::string> want;
    };
    // Filter fields are agent, viewer, status and limit; empty strings do not filter. Example:
    // viewer V matches s1, s3 and s4, listed s4, s3, s1, so s4 comes first by insert order despite
    // its tie with s3. limit 2 cuts A's three to s3, s2, and unknown agent C gives an empty list.
    const Case cases[] = {
        {{"A", "", "", 50}, {"s3", "s2", "s1"}},
        {{"", "V", "", 50}, {"s4", "s3", "s1"}},
        {{"A", "V", "", 50}, {"s3", "s1"}},
        {{"", "V", "pending", 50}, {"s4"}},
        {{"A", "", "finished", 50}, {"s1"}},
        {{"A", "", "", 2}, {"s3", "s2"}},
        {{"C", "", "", 50}, {}},
    };
    for (const auto& c : cases) {
        auto got = store->listSessions(c.filter);
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(ids(*got), c.want) << c.filter.agentId << "/" << c.filter.viewerId << "/" << c.filter.status;
    }

    // Open means pending or accepted, so s1 is left out. This call lists in creation order, unlike
    // listSessions.
    auto open = store->loadOpenSessions();
    ASSERT_TRUE(open.ok());
    EXPECT_EQ(ids(*open), (std::vector<std::string>{"s2", "s3", "s4"}));

    Session s2 = session("s2", "A", "W", status::kFinished, 200);
    s2.reason = "viewer left";
    s2.updatedAt = s2.finishedAt = 900;
    // A change applies only while the stored status is the one it starts from.
    auto updated = store->updateSession(s2, status::kAccepted);
    ASSERT_TRUE(updated.ok()) << updated.error().text();
    // The stored status (pending) is not the expected one (accepted): the call succeeds but
    // reports false and writes nothing.
    EXPECT_FALSE(updated.value());
    EXPECT_EQ(store->findSession("s2")->value().status, "pending");
    EXPECT_TRUE(store->updateSession(s2, status::kPending).value());
    // The same change again is refused, because the stored status is now finished.
    EXPECT_FALSE(store->updateSession(s2, status::kPending).value());
    auto found = store->findSession("s2");
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ((*found)->status, "finished");
    EXPECT_EQ((*found)->reason, "viewer left");
    EXPECT_EQ((*found)->finishedAt, 900);
    // createdAt keeps 200 because the helper built s2 with that time.
    EXPECT_EQ((*found)->createdAt, 200);
    EXPECT_FALSE(store->findSession("nope")->has_value());
    EXPECT_EQ(ids(*store->loadOpenSessions()), (std::vector<std::string>{"s3", "s4"}));
}

TEST_P(StoreTest, SignalsKeepOrderAndContentUntilDeleted) {
    ASSERT_TRUE(store->insertSession(session("s1", "A", "V", status::kAccepted, 100)).ok());
    ASSERT_TRUE(store->insertSession(session("s2", "A", "V", status::kAccepted, 100)).ok());
    const std::string big(700 * 1024, 'x');
    // Payloads cover JSON with escapes, non-ASCII text, a 700 KiB string and an empty string, each
    // posted to both sessions in turn.
    const std::string payloads[] = {R"({"sdp":"v=0\r\n","type":"offer"})", "Ünïcode ✓ 'quotes' \\ back", big, ""};
    int64_t lastId = 0;
    for (const auto& p : payloads) {
        for (const char* sid : {"s1", "s2"}) {
            // The id starts at 0; appendSignal writes the assigned ID back into `s`, which the
            // next check reads.
            Signal s{0, sid, "viewer", "V", "offer", p, 123};
            ASSERT_TRUE(store->appendSignal(s).ok());
            EXPECT_GT(s.id, lastId);  // increasing across sessions
            lastId = s.id;
        }
    }
    auto got = store->loadSignals("s1");
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_EQ(got->size(), std::size(payloads));
    for (size_t i = 0; i < got->size(); ++i) {
        EXPECT_EQ((*got)[i].payload, payloads[i]) << i;
        EXPECT_EQ((*got)[i].senderRole, "viewer");
        EXPECT_EQ((*got)[i].createdAt, 123);
        if (i > 0) {
            EXPECT_GT((*got)[i].id, (*got)[i - 1].id);
        }
    }
    // After deleteSignals and purgeDeleted, s1's mailbox is empty and s2's is untouched.
    ASSERT_TRUE(store->deleteSignals("s1").ok());
    EXPECT_TRUE(store->purgeDeleted().ok());
    EXPECT_TRUE(store->loadSignals("s1")->empty());
    EXPECT_EQ(store->loadSignals("s2")->size(), std::size(payloads));
}

// The counter ignores inserts and updates made through this connection and changes for those made
// through another one.
TEST_P(StoreTest, OutsideChangesToClientsMoveTheCounterOwnOnesDoNot) {
    auto before = store->externalChangeCounter();
    ASSERT_TRUE(before.ok()) << before.error().text();
    ASSERT_TRUE(store->insertClient(client("100001", "m1")).ok());
    ASSERT_TRUE(store->updateClient(client("100001", "m1", 2000)).ok());
    EXPECT_EQ(store->externalChangeCounter().value(), before.value());

    auto other = openOne();
    ASSERT_TRUE(other.ok()) << other.error().text();
    // The baseline is read after the second connection opens, so only its insert can account for
    // the change.
    const int64_t mid = store->externalChangeCounter().value();
    ASSERT_TRUE((*other)->insertClient(client("100002", "m2")).ok());
    const int64_t afterInsert = store->externalChangeCounter().value();
    EXPECT_NE(afterInsert, mid);
    ASSERT_TRUE((*other)->deleteClient("100001").ok());
    EXPECT_NE(store->externalChangeCounter().value(), afterInsert);
}

// Reopening keeps clients and the signals of open sessions but drops those of sessions already
// finished.
TEST_P(StoreTest, ReopeningKeepsRecordsAndDropsSignalsOfClosedSessions) {
    ASSERT_TRUE(store->insertClient(client("100001", "m1")).ok());
    ASSERT_TRUE(store->insertSession(session("open", "A", "V", status::kAccepted, 100)).ok());
    ASSERT_TRUE(store->insertSession(session("done", "A", "V", status::kAccepted, 100)).ok());
    for (const char* sid : {"open", "done"}) {
        Signal s{0, sid, "agent", "A", "answer", "{}", 1};
        ASSERT_TRUE(store->appendSignal(s).ok());
    }
    // Finished, but killed before its signals were deleted.
    ASSERT_TRUE(store->updateSession(session("done", "A", "V", status::kFinished, 100), status::kAccepted).value());
    // The only connection is closed before the store is reopened.
    store.reset();
    auto again = openOne();  // the schema is already there: opening brings nothing new
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_TRUE((*again)->findClient("100001")->has_value());
    EXPECT_EQ((*again)->loadSignals("open")->size(), 1u);
    EXPECT_TRUE((*again)->loadSignals("done")->empty());
}

// Stores of brokers sharing one PostgreSQL database, each on a connection of its own.
class PgSharedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PostgresProcess::available()) GTEST_SKIP() << "the PostgreSQL server (package postgresql) is not installed";
        auto u = newDatabase("shared");
        ASSERT_TRUE(u.ok()) << u.error().text();
        url = u.value();
        for (auto* s : {&a, &b}) {
            // Opened with `true`, each store gets a 16-character instance ID of its own; opened
            // with `false`, the next test shows its instance ID is "-".
            auto opened = PgStore::open(url, true);
            ASSERT_TRUE(opened.ok()) << opened.error().text();
            *s = std::move(opened.value());
        }
    }

    // An accepted session, the state the tests below finish or post into.
    static Session openSession(const std::string& id) {
        return Session{id, "A", "V", std::string(status::kAccepted), "", "", 100, 100, 0};
    }

    std::string url;
    std::unique_ptr<PgStore> a, b;
};

TEST_F(PgSharedTest, BrokersOpenOneDatabaseTogetherUnderNamesOfTheirOwn) {
    EXPECT_NE(a->instanceId(), b->instanceId());
    EXPECT_EQ(a->instanceId().size(), 16u);
    auto admin = PgStore::open(url, false);
    ASSERT_TRUE(admin.ok()) << admin.error().text();
    EXPECT_EQ((*admin)->instanceId(), "-");
    // Opening fails, and the error text must not repeat the password from the URL.
    auto unreachable = PgStore::open("postgresql://velkor:s3cret@/none?host=/nonexistent&port=1", false);
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().text().find("s3cret"), std::string::npos) << unreachable.error().text();
}

// Two brokers posting into one session at once: the ids, in the order readers see them, give the
// positions 1, 2, 3... without a gap, so a reader that saw id N has seen every earlier signal.
TEST_F(PgSharedTest, SignalsOfOneSessionCommitInTheOrderOfTheirIds) {
    ASSERT_TRUE(a->insertSession(openSession("s1")).ok());
    constexpr int kEach = 150;
    // For each broker, the pairs of assigned ID and the position appendSignalCounted reported.
    std::vector<std::pair<int64_t, int64_t>> got[2];  // (id, position) per broker
    std::string failed[2];
    auto post = [&](int who, PgStore& store) {
        for (int i = 0; i < kEach; ++i) {
            Signal s{0, "s1", who ? "agent" : "viewer", "x", "ice", std::to_string(i), 1};
            auto pos = store.appendSignalCounted(s);
            if (!pos) {
                failed[who] = pos.error().text();
                return;
            }
            got[who].emplace_back(s.id, pos.value());
        }
    };
    // std::ref passes the store by reference; std::thread would otherwise try to copy the
    // argument.
    std::thread t0(post, 0, std::ref(*a)), t1(post, 1, std::ref(*b));
    t0.join();
    t1.join();
    ASSERT_EQ(failed[0], "");
    ASSERT_EQ(failed[1], "");
    std::vector<std::pair<int64_t, int64_t>> all(got[0]);
    all.insert(all.end(), got[1].begin(), got[1].end());
    // Sorted by ID, the 300 pairs must have positions 1 to 300 in that order; a gap or swap means
    // some ID committed out of order.
    std::sort(all.begin(), all.end());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].second, static_cast<int64_t>(i + 1)) << "id " << all[i].first;

    // After the 100th ID, 200 signals remain, starting at all[100] and ending at the largest ID.
    auto after = b->loadSignalsAfter("s1", all[99].first);
    ASSERT_TRUE(after.ok()) << after.error().text();
    ASSERT_EQ(after->size(), all.size() - 100);
    EXPECT_EQ(after->front().id, all[100].first);
    EXPECT_EQ(after->back().id, all.back().first);
}

TEST_F(PgSharedTest, NoSignalJoinsASessionThatAnotherBrokerEnded) {
    Session s = openSession("s1");
    ASSERT_TRUE(a->insertSession(s).ok());
    Session finished = s;
    finished.status = status::kFinished;
    ASSERT_TRUE(a->updateSession(finished, status::kAccepted).value());
    Signal sig{0, "s1", "viewer", "x", "auth", R"({"password":"p"})", 1};
    auto pos = b->appendSignalCounted(sig);
    ASSERT_TRUE(pos.ok()) << pos.error().text();
    // Position 0 means the signal was not stored, because the session was already finished through
    // the other store; plain appendSignal fails in that case.
    EXPECT_EQ(pos.value(), 0);
    EXPECT_TRUE(a->loadSignals("s1")->empty());
    EXPECT_FALSE(b->appendSignal(sig).ok());
}

// Only a later time replaces the stored one, so b's 4000 loses to 5000. An unknown session is not
// created and reads 0, the same as a session with no activity yet.
TEST_F(PgSharedTest, ActivityMovesForwardOnly) {
    ASSERT_TRUE(a->insertSession(openSession("s1")).ok());
    EXPECT_EQ(b->activity("s1").value(), 0);
    ASSERT_TRUE(a->saveActivity({{"s1", 5000}, {"gone", 9000}}).ok());
    ASSERT_TRUE(b->saveActivity({{"s1", 4000}}).ok());
    EXPECT_EQ(b->activity("s1").value(), 5000);
    EXPECT_EQ(a->activity("gone").value(), 0);
}

// A bucket is one for all brokers; refused takes leave it as it was; full buckets are pruned.
TEST_F(PgSharedTest, RateBucketsAreSharedAndRefillWithTime) {
    // Burst 3, refilled so slowly (one in 1000 minutes) that only the takes count.
    constexpr double kSlow = 0.06;
    // The value is the number of tokens left after the take: 3 gives 2, 1, 0, then -1 when
    // refused. A second refusal is still -1, so refusals do not deepen the debt. Other keys and
    // kinds start from a full bucket.
    EXPECT_NEAR(a->takeRateToken("session", "v/a", 3, kSlow).value(), 2, 0.01);
    EXPECT_NEAR(b->takeRateToken("session", "v/a", 3, kSlow).value(), 1, 0.01);
    EXPECT_NEAR(a->takeRateToken("session", "v/a", 3, kSlow).value(), 0, 0.01);
    EXPECT_NEAR(b->takeRateToken("session", "v/a", 3, kSlow).value(), -1, 0.01);  // refused, a whole token missing
    EXPECT_NEAR(a->takeRateToken("session", "v/a", 3, kSlow).value(), -1, 0.01);  // a refusal takes nothing
    EXPECT_NEAR(a->takeRateToken("session", "other", 3, kSlow).value(), 2, 0.01);  // another key
    EXPECT_NEAR(a->takeRateToken("register", "v/a", 3, kSlow).value(), 2, 0.01);   // another kind

    // One a second: an empty bucket gives a token again after a second.
    EXPECT_NEAR(a->takeRateToken("presence", "x", 1, 60).value(), 0, 0.1);
    EXPECT_LT(b->takeRateToken("presence", "x", 1, 60).value(), 0);
    // 1100 ms is just over the one second that one token takes to come back at this rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_GE(b->takeRateToken("presence", "x", 1, 60).value(), 0);

    // Pruning forgets only buckets that are full again: "v/a" (empty) stays refused...
    ASSERT_TRUE(a->pruneRateBuckets("session", 3, kSlow).ok());
    EXPECT_LT(a->takeRateToken("session", "v/a", 3, kSlow).value(), 0);
    // ...until a rate that refills everything in a millisecond makes every bucket of the kind full.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // At this rate every "session" bucket reads as full, so all are pruned and "v/a" starts again
    // at 3, giving 2. "register"/"v/a" keeps its earlier take and drops from 2 to 1.
    ASSERT_TRUE(a->pruneRateBuckets("session", 3, 6e9).ok());
    EXPECT_NEAR(a->takeRateToken("session", "v/a", 3, kSlow).value(), 2, 0.01);
    EXPECT_NEAR(a->takeRateToken("register", "v/a", 3, kSlow).value(), 1, 0.01);  // other kinds untouched
}

TEST(PeerEventsTest, PayloadsAreParsedStrictly) {
    struct Case {
        const char* payload;
        bool ok;
        PeerEvents::Kind kind;
        const char* instance;
        const char* id;
    };
    // A payload is accepted only as a known kind word, an instance and an ID, separated by single
    // spaces, with nothing missing or extra; "-" is a valid instance.
    const Case cases[] = {
        {"client 0123abcd 123456", true, PeerEvents::Kind::Client, "0123abcd", "123456"},
        {"session - 00ff", true, PeerEvents::Kind::Session, "-", "00ff"},
        {"signal x s1", true, PeerEvents::Kind::Signal, "x", "s1"},
        {"other x s1", false, {}, "", ""},
        {"client x", false, {}, "", ""},
        {"client  s1", false, {}, "", ""},
        {"client x ", false, {}, "", ""},
        {"client x a b", false, {}, "", ""},
        {"", false, {}, "", ""},
    };
    for (const auto& c : cases) {
        PeerEvents::Kind kind{};
        std::string instance, id;
        ASSERT_EQ(PeerEvents::parse(c.payload, kind, instance, id), c.ok) << c.payload;
        // Output values are checked only for payloads that parse.
        if (!c.ok) continue;
        EXPECT_EQ(kind, c.kind) << c.payload;
        EXPECT_EQ(instance, c.instance) << c.payload;
        EXPECT_EQ(id, c.id) << c.payload;
    }
}

// What one broker's PeerEvents hears: the other brokers' and the admin command's changes, not
// its own, not heartbeat times or activity; and after its connection is cut, a resync.
TEST_F(PgSharedTest, ChangesReachTheOtherBrokersAsEvents) {
    // The io_context runs PeerEvents' work; runUntil drives it in 20 ms slices for up to 10 s
    // until the condition holds.
    asio::io_context io;
    std::set<std::string> heard;
    int resyncs = 0;
    auto name = [](PeerEvents::Kind k) {
        return k == PeerEvents::Kind::Client ? "client " : k == PeerEvents::Kind::Session ? "session " : "signal ";
    };
    // PeerEvents is given a's instance ID, so it should drop changes that a made itself. The
    // callbacks record each heard event as "kind id" and count resyncs.
    PeerEvents events(io.get_executor(), url, a->instanceId(),
                      {[&](PeerEvents::Kind k, const std::string& id) { heard.insert(name(k) + id); }, [&] { ++resyncs; }});
    ASSERT_TRUE(events.start().ok());
    auto runUntil = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // restart is required because run_for leaves the context stopped once it returns.
            io.restart();
            io.run_for(std::chrono::milliseconds(20));
        }
    };
    auto admin = PgStore::open(url, false);
    ASSERT_TRUE(admin.ok()) << admin.error().text();

    ASSERT_TRUE(a->insertClient(Client{"100001", "agent", "A", "m1", "h", 1, 1, 1}).ok());
    ASSERT_TRUE(a->insertSession(openSession("own")).ok());
    ASSERT_TRUE(b->insertClient(Client{"100002", "agent", "B", "m2", "h", 1, 1, 1}).ok());
    ASSERT_TRUE(b->saveLastSeen({{"100001", 50}}).ok());
    ASSERT_TRUE(b->insertSession(openSession("s1")).ok());
    ASSERT_TRUE(b->saveActivity({{"own", 70}}).ok());
    Signal sig{0, "own", "agent", "x", "answer", "{}", 1};
    ASSERT_TRUE(b->appendSignalCounted(sig).ok());
    ASSERT_TRUE((*admin)->deleteClient("100001").ok());
    // a's own client and session are missing, as are b's lastSeen and activity writes. b's client,
    // session and signal are present, and so is the admin store's delete.
    const std::set<std::string> want{"client 100002", "session s1", "signal own", "client 100001"};
    runUntil([&] { return heard.size() >= want.size(); });
    EXPECT_EQ(heard, want);

    // Events sent while the connection is down are lost: PeerEvents listens again and asks for a
    // resync, after which events flow again.
    auto killer = PgConnection::connect(url);
    ASSERT_TRUE(killer.ok()) << killer.error().text();
    // Another connection ends the backend that runs the LISTEN, cutting PeerEvents' connection.
    ASSERT_TRUE(killer->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                             "WHERE query = 'LISTEN velkor_changes' AND pid <> pg_backend_pid()")
                    .ok());
    runUntil([&] { return resyncs > 0; });
    // One cut gives exactly one resync.
    EXPECT_EQ(resyncs, 1);
    heard.clear();
    Session finished = openSession("s1");
    finished.status = status::kFinished;
    // After reconnecting, b's change to s1 is heard again.
    ASSERT_TRUE(b->updateSession(finished, status::kAccepted).value());
    runUntil([&] { return !heard.empty(); });
    EXPECT_EQ(heard, (std::set<std::string>{"session s1"}));
    events.stop();
}

// The name generator uses the parameter, so the tests appear as Backends/StoreTest.Name/sqlite and
// /postgres.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace velkor::broker
