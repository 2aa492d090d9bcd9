// The broker's pure pieces: settings parsing, access-log redaction, rate limiting, mailboxes.
#include <gtest/gtest.h>

#include "access_log.h"
#include "config.h"
#include "core/fs.h"
#include "mailbox.h"
#include "pg_db.h"
#include "rate_limit.h"
#include "support/temp_dir.h"

namespace velkor::broker {
namespace {

TEST(BrokerConfig, FlagsInBothFormsAndDefaults) {
    auto c = parseConfig({"--listen", "0.0.0.0:9000", "--data=/srv/b", "--turn-url", "turn:a:3478", "--turn-url=turn:b:3478",
                          "--pending-timeout", "0", "--register-rate", "0", "--max-payload", "1024"});
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(c->listenHost, "0.0.0.0");
    EXPECT_EQ(c->listenPort, 9000);
    EXPECT_EQ(c->dataDir, "/srv/b");
    EXPECT_EQ(c->turnUrls, (std::vector<std::string>{"turn:a:3478", "turn:b:3478"}));
    EXPECT_EQ(c->pendingTimeoutSeconds, 0);
    EXPECT_EQ(c->registerRatePerMinute, 0);
    EXPECT_EQ(c->maxPayloadBytes, 1024u);
    EXPECT_EQ(c->sessionRatePerMinute, 10);  // untouched default

    auto v6 = parseConfig({"--listen", "[::1]:8480"});
    ASSERT_TRUE(v6.ok());
    EXPECT_EQ(v6->listenHost, "::1");
}

TEST(BrokerConfig, BadValuesNameTheFlag) {
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "8480"},        {"--listen", "host:0"},       {"--listen", "host:99999"},
        {"--pending-timeout", "-1"}, {"--max-body", "0"},          {"--max-body", "1k"},
        {"--register-rate", "fast"}, {"--turn-ttl", "0"},          {"--listen"},
        {"--tls-cert", "c.pem"},     {"--nonsense", "1"},          {"positional"},
    };
    for (const auto& args : cases) {
        auto c = parseConfig(args);
        EXPECT_FALSE(c.ok()) << args[0];
        if (!c.ok() && args[0].rfind("--", 0) == 0 && args[0] != "--tls-cert") {
            EXPECT_NE(c.error().text().find(args[0]), std::string::npos) << c.error().text();
        }
    }
}

TEST(BrokerConfig, DatabaseUrlsAreCheckedAndTheirPasswordsNeverShown) {
    auto pg = parseConfig({"--database", "postgres://velkor:s3cret@db.example:5432/velkor"});
    ASSERT_TRUE(pg.ok()) << pg.error().text();
    EXPECT_EQ(pg->database, "postgres://velkor:s3cret@db.example:5432/velkor");
    EXPECT_TRUE(parseConfig({"--database=postgresql:///velkor?host=/run/postgresql"}).ok());
    EXPECT_TRUE(parseConfig({})->database.empty());  // SQLite in the data folder

    auto bad = parseConfig({"--database", "mysql://velkor:s3cret@db/velkor"});
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().text().find("--database"), std::string::npos) << bad.error().text();
    EXPECT_EQ(bad.error().text().find("s3cret"), std::string::npos) << bad.error().text();

    const std::pair<std::string, std::string> redacted[] = {
        {"postgres://velkor:s3cret@db:5432/v", "postgres://velkor:***@db:5432/v"},
        {"postgres://velkor@db/v", "postgres://velkor@db/v"},
        {"postgresql:///v?host=/run&password=s3cret&port=5", "postgresql:///v?host=/run&password=***&port=5"},
        {"host=db password=s3cret dbname=v", "host=db password=*** dbname=v"},
    };
    for (const auto& [in, want] : redacted) EXPECT_EQ(redactConninfo(in), want);
}

TEST(BrokerConfig, FileSettingsWithFlagsWinning) {
    test::TempDir dir;
    const auto file = dir.path() / "b.conf";
    ASSERT_TRUE(writeFileAtomic(file, "# comment\n\nlisten = 127.0.0.1:7000\nturn-url = turn:file:1\n"
                                      "turn-url = turn:file:2\nmax-signals = 5\n")
                    .ok());
    auto fromFile = parseConfig({"--config", file.string()});
    ASSERT_TRUE(fromFile.ok()) << fromFile.error().text();
    EXPECT_EQ(fromFile->listenPort, 7000);
    EXPECT_EQ(fromFile->turnUrls, (std::vector<std::string>{"turn:file:1", "turn:file:2"}));
    EXPECT_EQ(fromFile->maxSignalsPerSession, 5u);

    auto mixed = parseConfig({"--max-signals", "9", "--config", file.string(), "--turn-url", "turn:flag"});
    ASSERT_TRUE(mixed.ok());
    EXPECT_EQ(mixed->maxSignalsPerSession, 9u);
    EXPECT_EQ(mixed->turnUrls, std::vector<std::string>{"turn:flag"});

    ASSERT_TRUE(writeFileAtomic(file, "listen 127.0.0.1:7000\n").ok());
    auto broken = parseConfig({"--config", file.string()});
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().text().find("line 1"), std::string::npos) << broken.error().text();
    EXPECT_FALSE(parseConfig({"--config", (dir.path() / "missing.conf").string()}).ok());
}

TEST(BrokerAccessLog, QueryValuesOutsideTheKnownKeysAreRedacted) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/api/v1/turn", "/api/v1/turn"},
        {"/api/v1/sessions?agent_id=123456&status=pending&limit=10", "/api/v1/sessions?agent_id=123456&status=pending&limit=10"},
        {"/x?secret=abc&after=5", "/x?secret=REDACTED&after=5"},
        {"/x?token=a%20b&flag", "/x?token=REDACTED&flag"},
        {"/x\r\nforged 200", "/x%0D%0Aforged 200"},
        {"/x?\"q\"=1", "/x?%22q%22=REDACTED"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeTarget(c.in), c.out) << c.in;
}

TEST(BrokerRateLimit, BurstThenEvenRefill) {
    RateLimiter limiter(6);  // six per minute: a token every 10 s
    const auto t0 = RateLimiter::Clock::now();
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(limiter.allow("a", t0)) << i;
    EXPECT_FALSE(limiter.allow("a", t0));
    EXPECT_TRUE(limiter.allow("b", t0));  // keys are independent
    EXPECT_EQ(limiter.retryAfterSeconds("a", t0), 10);
    EXPECT_FALSE(limiter.allow("a", t0 + std::chrono::seconds(9)));
    EXPECT_TRUE(limiter.allow("a", t0 + std::chrono::seconds(11)));
    limiter.prune(t0 + std::chrono::minutes(5));
    EXPECT_EQ(limiter.size(), 0u);
    RateLimiter off(0);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(off.allow("x", t0));
}

TEST(BrokerMailbox, CursorLimitWakeAndClose) {
    Mailbox box({Signal{3, "s", "viewer", "1", "offer", "{}", 0}, Signal{7, "s", "agent", "2", "answer", "{}", 0}});
    EXPECT_EQ(box.after(0, 50).size(), 2u);
    EXPECT_EQ(box.after(3, 50).size(), 1u);
    EXPECT_EQ(box.after(0, 1).front().id, 3);
    EXPECT_TRUE(box.after(7, 50).empty());
    int woken = 0;
    {
        Mailbox::Waiter a(box, [&] { ++woken; });
        Mailbox::Waiter b(box, [&] { ++woken; });
        EXPECT_EQ(box.waiters(), 2u);
        box.add(Signal{9, "s", "agent", "2", "ice", "{}", 0});
        EXPECT_EQ(woken, 2);
    }
    EXPECT_EQ(box.waiters(), 0u);
    Mailbox::Waiter c(box, [&] { ++woken; });
    box.close();
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(box.closed());
}

}  // namespace
}  // namespace velkor::broker
