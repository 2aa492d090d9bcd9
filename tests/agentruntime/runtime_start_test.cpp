// Start-up of the agent runtime against the real broker: the cached identity check, recovery
// when the broker forgot the agent, the secret fallbacks, and the heartbeat statuses.
#include "agent/desktop_agent.h"
#include "broker/client_api.h"
#include "core/cancel.h"
#include "runtime_world.h"
#include "system/config.h"
#include "system/paths.h"
#include "system/secrets.h"

using namespace velkor;
using namespace velkor::test;
using namespace std::chrono_literals;

namespace {

// Polls every 50 ms until the deadline, then checks once more, so a condition met right at the
// deadline still counts.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

}  // namespace

TEST_F(RuntimeWorld, ValidCachedIdentityIsCheckedNotRegisteredAgain) {
    auto [id, secret] = registerAgentDirectly();
    // An hour-long period keeps the periodic heartbeat out of the request counts below.
    auto rt = makeRuntime(id, secret, [](agentRuntimeOptions& o) { o.heartbeatEvery = 1h; });
    auto started = rt->start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    EXPECT_EQ(*started, id);

    // Only the secret's length is logged, and the machine id carries the ":agent" suffix.
    EXPECT_TRUE(rec->hasLog("startup: cached agentID=\"" + id + "\" secretLen=" + std::to_string(secret.size()) +
                            " machineID=\"machine-under-test:agent\""));
    EXPECT_TRUE(rec->hasLog("startup: heartbeat OK, skip register"));
    EXPECT_TRUE(rec->hasLog("agent: registered id=" + id));
    EXPECT_EQ(rec->countLog("agent: registering..."), 0u);
    // A valid cached identity goes straight from "starting" to "online" with nothing in between.
    EXPECT_EQ(rec->statusList(), (std::vector<std::string>{"starting", "online"}));
    // The check and the closing heartbeat; the only registration is the test's own.
    ASSERT_TRUE(eventually([&] { return requestCount("/api/v1/client/heartbeat") == 2; })) << broker.accessLog();
    // The single register request is the one made by registerAgentDirectly.
    EXPECT_EQ(requestCount("/api/v1/client/register"), 1u);
    // The secret never reaches the log.
    for (const auto& line : rec->logs) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(RuntimeWorld, ForgottenIdentityIsResetAndRegisteredAfresh) {
    // An identity from another broker: this one answers 404 for it.
    ASSERT_TRUE(persistAgentSecret(url, "Front desk", "machine-under-test", "123456", "stale-secret", "").ok());
    ASSERT_TRUE(std::filesystem::exists(velkor::configPath()));

    startupValues values;
    values.brokerURL = url;
    values.name = "Front desk";
    values.baseMachineID = "machine-under-test";
    values.cachedAgentID = "123456";
    values.clientSecret = "stale-secret";
    auto r = rec;
    bool configGoneBeforeSecret = false;
    auto rt = createDesktopAgentRuntime(
        values, {[r](std::string_view l) { r->add(r->logs, std::string(l)); },
                 [r](const std::string& s, const std::string&) { r->add(r->statuses, s); }, {}},
        [&](agentRuntimeOptions& o) {
            o.heartbeatEvery = 1h;
            // An empty warmUp turns off the start-up probes.
            o.warmUp = {};  // no FFmpeg probes in this test
            // Watch the order: the stale file is gone before the new secret is stored.
            auto store = o.onSecret;
            o.onSecret = [&, store](const std::string& id, const std::string& s, const std::string& at) {
                configGoneBeforeSecret = !std::filesystem::exists(velkor::configPath());
                store(id, s, at);
            };
        });
    // Registered with the fixture so TearDown stops this runtime too.
    runtimes.push_back(rt);
    auto started = rt->start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    // A fresh registration hands out a different id.
    EXPECT_NE(*started, "123456");

    // Exactly one failed pre-heartbeat, carrying the 404, triggers the reset.
    EXPECT_EQ(rec->countLog("startup: pre-heartbeat failed: "), 1u);
    EXPECT_EQ(rec->countLog("status=404"), 1u);
    EXPECT_TRUE(rec->hasLog("startup: cached identity is invalid (404). resetting local identity and re-registering"));
    EXPECT_TRUE(rec->hasLog("agent: registering..."));
    EXPECT_TRUE(rec->hasLog("agent: received secret from broker"));
    EXPECT_TRUE(configGoneBeforeSecret);

    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.ok()) << cfg.error().text();
    EXPECT_EQ(cfg->agentID, *started);
    // The stored machine id drops the ":agent" suffix that the broker calls use.
    EXPECT_EQ(cfg->machineID, "machine-under-test");  // without ":agent"
    // The stored secret is kept protected. Decrypting it must give the runtime's secret, and a
    // heartbeat with it must succeed.
    auto plain = unprotectSecret(cfg->secretEnc);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, rt->clientSecret());
    EXPECT_TRUE(sendHeartbeat(*http, url, *started, "machine-under-test:agent", *plain).ok());
    EXPECT_EQ(rec->statusList().back(), "online");
}

TEST_F(RuntimeWorld, KnownMachineWithoutAnySecretFailsToStart) {
    // The machine is already registered, so the runtime's own register gets no secret back, and it
    // has no cached secret to fall back on.
    registerAgentDirectly();  // the broker issued the secret to someone else
    auto rt = makeRuntime("", "");
    auto started = rt->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().text(),
              "broker didn't return client_secret and no local cached secret available; delete this client in "
              "broker DB or rotate secret");
    // Registration itself succeeded; start fails only for lack of a secret.
    EXPECT_TRUE(rec->hasLog("agent: registered id=" + rt->agentID()));
    // Nothing keeps running: no pending list is ever asked for.
    std::this_thread::sleep_for(500ms);
    // No pending list request appears in the log after a failed start.
    EXPECT_EQ(rec->countLog("pending list"), 0u);
    EXPECT_EQ(rec->statusList().front(), "starting");
    // The last status starts with "reconnecting: " and carries the error.
    EXPECT_EQ(rec->statusList().back().rfind("reconnecting: ", 0), 0u) << rec->statusList().back();
}

TEST_F(RuntimeWorld, KnownMachineFallsBackToTheCachedSecret) {
    auto [id, secret] = registerAgentDirectly();
    // The secret exists only in the local config; the runtime is given no id or secret.
    ASSERT_TRUE(persistAgentSecret(url, "Front desk", "machine-under-test", id, secret, "").ok());
    auto rt = makeRuntime("", "");
    auto started = rt->start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    EXPECT_EQ(*started, id);
    EXPECT_TRUE(rec->hasLog("agent: loaded secret from local cache"));
    EXPECT_EQ(rt->clientSecret(), secret);
    EXPECT_EQ(rec->statusList().back(), "online");
}

TEST_F(RuntimeWorld, RegistrationFailureEndsStart) {
    // With the broker down before start, registration fails and no status past "starting" is
    // reported.
    broker.stop();
    auto rt = makeRuntime("", "");
    auto started = rt->start();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().text().find("register"), std::string::npos) << started.error().text();
    EXPECT_EQ(rec->statusList(), (std::vector<std::string>{"starting"}));
}

TEST_F(RuntimeWorld, HeartbeatFailuresGoReconnectingThenOfflineAndBack) {
    auto rt = startedRuntime();
    ASSERT_EQ(rec->statusList().back(), "online");
    // Counts statuses that start with the prefix; rfind(prefix, 0) == 0 is a starts-with test.
    auto countOf = [&](const std::string& prefix) {
        auto list = rec->statusList();
        return std::count_if(list.begin(), list.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    };
    // Waits for one good heartbeat so the failures below follow a success.
    ASSERT_TRUE(rec->waitFor([&] { return rec->countLogUnlocked("agent heartbeat ok") >= 1; }));

    broker.stop();
    // The predicate reads statuses directly because waitFor already holds the record's mutex.
    ASSERT_TRUE(rec->waitFor([&] {
        return std::count_if(rec->statuses.begin(), rec->statuses.end(),
                             [](const std::string& s) { return s.rfind("offline", 0) == 0; }) >= 1;
    }));
    // After the last "online": exactly two "reconnecting", then "offline", each with the error.
    auto list = rec->statusList();
    // base() of the reverse match points just past the last "online".
    auto lastOnline = std::find(list.rbegin(), list.rend(), "online").base();
    std::vector<std::string> after(lastOnline, list.end());
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[0].rfind("reconnecting: ", 0), 0u) << after[0];
    EXPECT_EQ(after[1].rfind("reconnecting: ", 0), 0u) << after[1];
    EXPECT_EQ(after[2].rfind("offline: ", 0), 0u) << after[2];
    EXPECT_NE(after[0].find("heartbeat"), std::string::npos) << after[0];
    EXPECT_GE(rec->countLog("agent heartbeat error: "), 3u);

    // Noting the count first lets the wait detect a new "online" after the restart.
    const auto onlineBefore = countOf("online");
    ASSERT_TRUE(broker.start().ok());
    ASSERT_TRUE(rec->waitFor([&] {
        return std::count(rec->statuses.begin(), rec->statuses.end(), "online") > static_cast<long>(onlineBefore);
    }));
    const auto reconnectingBefore = countOf("reconnecting");
    broker.stop();
    ASSERT_TRUE(rec->waitFor([&] {
        return std::count_if(rec->statuses.begin(), rec->statuses.end(), [](const std::string& s) {
                   return s.rfind("reconnecting", 0) == 0;
               }) > static_cast<long>(reconnectingBefore);
    }));
    // The count starts over: the first failure after a success is "reconnecting" again.
    list = rec->statusList();
    // The entry right after the last "online"; ASSERT_NE guards the dereference.
    auto lastOn = std::find(list.rbegin(), list.rend(), "online").base();
    ASSERT_NE(lastOn, list.end());
    EXPECT_EQ(lastOn->rfind("reconnecting: ", 0), 0u) << *lastOn;
}
