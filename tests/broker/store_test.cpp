// The storage contract, run against each backend: SQLite in a temporary folder and PostgreSQL on
// the test process's private cluster.
#include <gtest/gtest.h>

#include <functional>

#include "pg_store.h"
#include "sqlite_store.h"
#include "support/postgres_process.h"
#include "support/temp_dir.h"

namespace velkor::broker {
namespace {

// Opens stores on one database; each call is another connection, as another process would have.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgres") {
            if (!test::PostgresProcess::available()) GTEST_SKIP() << "the PostgreSQL server (package postgresql) is not installed";
            auto pg = test::sharedPostgres();
            ASSERT_TRUE(pg.ok()) << pg.error().text();
            static int n = 0;
            auto url = (*pg)->createDatabase("store" + std::to_string(++n));
            ASSERT_TRUE(url.ok()) << url.error().text();
            openOne = [u = url.value()]() -> Result<std::unique_ptr<Store>> {
                auto s = PgStore::open(u);
                if (!s) return s.error();
                return std::unique_ptr<Store>(std::move(s.value()));
            };
        } else {
            openOne = [file = dir.path() / "broker.db"]() -> Result<std::unique_ptr<Store>> {
                auto s = SqliteStore::open(file);
                if (!s) return s.error();
                return std::unique_ptr<Store>(std::move(s.value()));
            };
        }
        auto s = openOne();
        ASSERT_TRUE(s.ok()) << s.error().text();
        store = std::move(s.value());
    }

    static Client client(const std::string& id, const std::string& machine, int64_t at = 1000) {
        return Client{id, "agent", "Name " + id, machine, "hash-" + id, at, at, at};
    }
    static Session session(const std::string& id, const std::string& agent, const std::string& viewer,
                           std::string_view status, int64_t at) {
        return Session{id, agent, viewer, std::string(status), "", "", at, at, 0};
    }
    static std::vector<std::string> ids(const std::vector<Session>& v) {
        std::vector<std::string> out;
        for (const auto& s : v) out.push_back(s.id);
        return out;
    }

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
    EXPECT_FALSE(store->findClient("999999")->has_value());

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
    EXPECT_TRUE(store->saveLastSeen({}).ok());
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

    auto open = store->loadOpenSessions();
    ASSERT_TRUE(open.ok());
    EXPECT_EQ(ids(*open), (std::vector<std::string>{"s2", "s3", "s4"}));

    Session s2 = session("s2", "A", "W", status::kFinished, 200);
    s2.reason = "viewer left";
    s2.updatedAt = s2.finishedAt = 900;
    ASSERT_TRUE(store->updateSession(s2).ok());
    auto found = store->findSession("s2");
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ((*found)->status, "finished");
    EXPECT_EQ((*found)->reason, "viewer left");
    EXPECT_EQ((*found)->finishedAt, 900);
    EXPECT_EQ((*found)->createdAt, 200);
    EXPECT_FALSE(store->findSession("nope")->has_value());
    EXPECT_EQ(ids(*store->loadOpenSessions()), (std::vector<std::string>{"s3", "s4"}));
}

TEST_P(StoreTest, SignalsKeepOrderAndContentUntilDeleted) {
    ASSERT_TRUE(store->insertSession(session("s1", "A", "V", status::kAccepted, 100)).ok());
    ASSERT_TRUE(store->insertSession(session("s2", "A", "V", status::kAccepted, 100)).ok());
    const std::string big(700 * 1024, 'x');
    const std::string payloads[] = {R"({"sdp":"v=0\r\n","type":"offer"})", "Ünïcode ✓ 'quotes' \\ back", big, ""};
    int64_t lastId = 0;
    for (const auto& p : payloads) {
        for (const char* sid : {"s1", "s2"}) {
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
    ASSERT_TRUE(store->deleteSignals("s1").ok());
    EXPECT_TRUE(store->purgeDeleted().ok());
    EXPECT_TRUE(store->loadSignals("s1")->empty());
    EXPECT_EQ(store->loadSignals("s2")->size(), std::size(payloads));
}

TEST_P(StoreTest, OutsideChangesToClientsMoveTheCounterOwnOnesDoNot) {
    auto before = store->externalChangeCounter();
    ASSERT_TRUE(before.ok()) << before.error().text();
    ASSERT_TRUE(store->insertClient(client("100001", "m1")).ok());
    ASSERT_TRUE(store->updateClient(client("100001", "m1", 2000)).ok());
    EXPECT_EQ(store->externalChangeCounter().value(), before.value());

    auto other = openOne();
    ASSERT_TRUE(other.ok()) << other.error().text();
    const int64_t mid = store->externalChangeCounter().value();
    ASSERT_TRUE((*other)->insertClient(client("100002", "m2")).ok());
    const int64_t afterInsert = store->externalChangeCounter().value();
    EXPECT_NE(afterInsert, mid);
    ASSERT_TRUE((*other)->deleteClient("100001").ok());
    EXPECT_NE(store->externalChangeCounter().value(), afterInsert);
}

TEST_P(StoreTest, ReopeningKeepsRecordsAndDropsSignalsOfClosedSessions) {
    ASSERT_TRUE(store->insertClient(client("100001", "m1")).ok());
    ASSERT_TRUE(store->insertSession(session("open", "A", "V", status::kAccepted, 100)).ok());
    ASSERT_TRUE(store->insertSession(session("done", "A", "V", status::kFinished, 100)).ok());
    for (const char* sid : {"open", "done"}) {
        Signal s{0, sid, "agent", "A", "answer", "{}", 1};
        ASSERT_TRUE(store->appendSignal(s).ok());
    }
    store.reset();
    auto again = openOne();  // the schema is already there: opening brings nothing new
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_TRUE((*again)->findClient("100001")->has_value());
    EXPECT_EQ((*again)->loadSignals("open")->size(), 1u);
    EXPECT_TRUE((*again)->loadSignals("done")->empty());
}

// One broker serves a PostgreSQL database; the admin command still opens it beside the broker.
TEST(PgStoreTest, OneServingStorePerDatabase) {
    if (!test::PostgresProcess::available()) GTEST_SKIP() << "the PostgreSQL server (package postgresql) is not installed";
    auto pg = test::sharedPostgres();
    ASSERT_TRUE(pg.ok()) << pg.error().text();
    auto url = (*pg)->createDatabase("exclusive");
    ASSERT_TRUE(url.ok()) << url.error().text();

    auto serving = PgStore::open(*url, true);
    ASSERT_TRUE(serving.ok()) << serving.error().text();
    auto second = PgStore::open(*url, true);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().text().find("another broker uses this database"), std::string::npos) << second.error().text();
    EXPECT_TRUE(PgStore::open(*url, false).ok());

    serving->reset();  // the lock goes with the connection
    EXPECT_TRUE(PgStore::open(*url, true).ok());
    auto unreachable = PgStore::open("postgresql://velkor:s3cret@/none?host=/nonexistent&port=1", false);
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().text().find("s3cret"), std::string::npos) << unreachable.error().text();
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace velkor::broker
