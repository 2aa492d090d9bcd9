// The real executable in headless mode against a scripted broker: printed lines, the accepted
// set, retries, the missing-secret case and exit codes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "agent_process.h"
#include "core/fs.h"
#include "fake_http_server.h"
#include "system/config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace velkor;
using velkor::testing::AgentProcess;
using velkor::testing::FakeHttpServer;
using velkor::testing::FakeResponse;
using velkor::testing::RecordedRequest;

namespace {

// SetUp points this process at the temporary folder through isolateUserFolders, and points the
// child's APPDATA and XDG_DATA_HOME inside it. The tests rely on loadConfig and updateConfig here
// meeting the config the agent reads and writes.
class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        velkor::testing::isolateUserFolders(env, tmp.path());
        opts.env["APPDATA"] = (tmp.path() / "appdata").string();
        opts.env["XDG_DATA_HOME"] = (tmp.path() / "data").string();
        // Emptied so a secret from the outer environment cannot reach the agent; any secret has to
        // come from the broker.
        opts.env["VELKOR_CLIENT_SECRET"] = "";
    }
    size_t countRequests(const FakeHttpServer& s, const std::string& method, const std::string& prefix) {
        size_t n = 0;
        // Each match adds the bool as 0 or 1; prefix matching lets "/api/v1/sessions" count every
        // listing whatever its query string.
        for (const auto& r : s.requests()) n += (r.method == method && r.target.starts_with(prefix));
        return n;
    }
    velkor::test::TempDir tmp;
    velkor::testing::ScopedEnv env;
    ProcessOptions opts;
};

// Register response with client id 123456, which the agent prints, heartbeats with and puts in its
// session query; an empty secret gives the no-secret case.
std::string registration(const std::string& secret) {
    return R"({"client":{"id":"123456","role":"agent","display_name":"demo","created_at":"2026-12-16T09:00:00Z"},)"
           R"("client_secret":")" + secret + R"(","secret_issued_at":"2026-12-16T09:00:00Z","secret_present":true})";
}

}  // namespace

TEST_F(HeadlessTest, AcceptsEachPendingSessionOnceRetriesFailedAcceptsAndExitsCleanlyOnInterrupt) {
    std::mutex mu;
    int s2Accepts = 0;
    // The listing always returns s1 and s2 as pending, so the single accept for s1 shows the agent
    // does not accept a session twice.
    FakeHttpServer broker([&](const RecordedRequest& r) {
        std::lock_guard lk(mu);
        if (r.target == "/api/v1/client/register") return FakeResponse{200, registration("srv-secret")};
        if (r.target.starts_with("/api/v1/sessions?")) {
            return FakeResponse{200, R"({"sessions":[{"id":"s1","status":"pending"},{"id":"s2","status":"pending"}]})"};
        }
        // The first accept for s2 gets 500 "busy" and the second gets 200, so s2 is accepted on a
        // retry: two accept POSTs for s2 against one for s1.
        if (r.target == "/api/v1/sessions/s2/accept" && ++s2Accepts == 1) return FakeResponse{500, "busy"};
        return FakeResponse{200, "{}"};
    });
    AgentProcess agent;
    ASSERT_TRUE(agent.start({"-name", "demo", "-machine-id", "abc:agent", "-broker", broker.baseUrl() + "/"}, opts).ok());
    ASSERT_TRUE(agent.waitFor("Press Ctrl+C to exit. Heartbeats every 30s...\n")) << agent.out();
    ASSERT_TRUE(agent.waitFor("session accepted: s2\n")) << agent.out();
    // Every other request gets "{}", so the answerer for s2 fails after the accept; waiting for
    // that line makes sure s2 was fully handled before the interrupt.
    ASSERT_TRUE(agent.waitFor("webrtc answerer error: s2 ")) << agent.out();
    agent.signal(SIGINT);
    EXPECT_EQ(agent.exitCode(), 0) << agent.out() << agent.err();

    const std::string& out = agent.out();
    // The header block closes with a line of 49 dashes, and the same line also ends the
    // assigned-ID block.
    std::string sep(49, '-');
    EXPECT_TRUE(out.starts_with("Velkor agent starting (headless mode)\nBroker URL : " + broker.baseUrl() +
                                "/\nAgent name : demo\nMachine ID : abc:agent\n" + sep + "\n"))
        << out;
    for (const std::string& line : std::vector<std::string>{
             "Received client secret from server.\n", "] heartbeat OK (id=123456)\n", "] initial heartbeat OK (id=123456)\n",
          "Assigned ID : 123456\nRole        : agent\nCreatedAt   : 2026-12-16T09:00:00Z\n" + sep + "\n",
          "session accepted: s1\n", "accept session error: s2 accept failed: 500 busy\n",
          "webrtc answerer error: s1 ", "\n\nSignal received, exiting...\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
    }
    EXPECT_TRUE(out.ends_with("\nSignal received, exiting...\n")) << out;
    EXPECT_EQ(countRequests(broker, "POST", "/api/v1/sessions/s1/accept"), 1u);
    EXPECT_EQ(countRequests(broker, "POST", "/api/v1/sessions/s2/accept"), 2u);
    // At least two listings show the agent kept polling after its first round.
    EXPECT_GE(countRequests(broker, "GET", "/api/v1/sessions?agent_id=123456&status=pending&limit=10"), 2u);

    // Registration is the first request; its body carries the role, the -name value and the
    // -machine-id value unchanged.
    auto reg = broker.requests().front();
    EXPECT_EQ(reg.body, R"({"role":"agent","display_name":"demo","machine_id":"abc:agent"})");
    for (const auto& r : broker.requests()) {
        if (r.target.ends_with("/accept")) {
            // Accepts authenticate with the secret from the registration response, since the
            // environment variable is empty.
            EXPECT_EQ(r.header("X-Client-Secret"), std::optional<std::string>("srv-secret"));
            EXPECT_EQ(r.body, "{}");
        }
    }
    // The agent saved its identity; of the secret, only the encrypted form is checked, and only
    // for being non-empty.
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->agentID, "123456");
    EXPECT_EQ(cfg->machineID, "abc:agent");
    EXPECT_EQ(cfg->name, "demo");
    EXPECT_FALSE(cfg->secretEnc.empty());
    EXPECT_EQ(cfg->secretIssuedAt, "2026-12-16T09:00:00Z");
}

TEST_F(HeadlessTest, WithoutAnySecretItKeepsHeartbeatingButNeverListsSessions) {
    FakeHttpServer broker([&](const RecordedRequest& r) {
        if (r.target == "/api/v1/client/register") return FakeResponse{200, registration("")};
        return FakeResponse{200, "{}"};
    });
    AgentProcess agent;
    ASSERT_TRUE(agent.start({"-name", "demo", "-broker", broker.baseUrl()}, opts).ok());
    ASSERT_TRUE(agent.waitFor("Press Ctrl+C to exit.")) << agent.out();
    // Three session ticks pass without a request.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.exitCode(), 0) << agent.out();
    // With an empty secret from both the broker and the environment, the agent prints no secret
    // line and never lists sessions.
    EXPECT_EQ(agent.out().find("Received client secret"), std::string::npos);
    EXPECT_EQ(countRequests(broker, "GET", "/api/v1/sessions"), 0u);
    // Request 0 is the registration, so request 1 must be the first heartbeat: it identifies by
    // X-Client-ID alone, with no secret header.
    auto hb = broker.requests()[1];
    EXPECT_EQ(hb.target, "/api/v1/client/heartbeat");
    EXPECT_EQ(hb.header("X-Client-Secret"), std::nullopt);
    EXPECT_EQ(hb.header("X-Client-ID"), std::optional<std::string>("123456"));
}

TEST_F(HeadlessTest, RegistrationFailureAndHeartbeatFailureAreReported) {
    // Every request fails with 500, so registration fails and the agent exits 1; the message nests
    // two "register failed:" prefixes before the status and body.
    FakeHttpServer broker([](const RecordedRequest&) { return FakeResponse{500, "nope"}; });
    AgentProcess agent;
    ASSERT_TRUE(agent.start({"-name", "demo", "-broker", broker.baseUrl()}, opts).ok());
    EXPECT_EQ(agent.exitCode(), 1);
    EXPECT_NE(agent.out().find("ERROR: register failed: register failed: status=500 body=nope\n"), std::string::npos)
        << agent.out();

    // Registration succeeds but heartbeats get 404; the agent still reaches the banner and exits 0
    // on SIGINT, so the heartbeat error is reported but is not fatal.
    FakeHttpServer forgetful([](const RecordedRequest& r) {
        if (r.target == "/api/v1/client/register") return FakeResponse{200, registration("s")};
        if (r.target == "/api/v1/client/heartbeat") return FakeResponse{404, ""};
        return FakeResponse{200, R"({"sessions":[]})"};
    });
    AgentProcess second;
    ASSERT_TRUE(second.start({"-name", "demo", "-broker", forgetful.baseUrl()}, opts).ok());
    ASSERT_TRUE(second.waitFor("Press Ctrl+C")) << second.out();
    second.signal(SIGINT);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_NE(second.out().find("heartbeat error: heartbeat failed: status=404 body=\n"), std::string::npos)
        << second.out();
}

TEST_F(HeadlessTest, WithAPasswordFileOnlySessionsThatSentThePasswordAreAccepted) {
    std::mutex mu;
    bool s1Answered = false;
    // Builds one viewer "auth" signal whose payload is a JSON string holding the password, hence
    // the escaped quotes inside it.
    auto authSignal = [](int id, const std::string& password) {
        return R"({"id":)" + std::to_string(id) + R"(,"session_id":"s","sender_role":"viewer","sender_id":"9",)" +
               R"("type":"auth","payload":"{\"password\":\")" + password + R"(\"}","created_at":""})";
    };
    FakeHttpServer broker([&](const RecordedRequest& r) {
        std::lock_guard lk(mu);
        if (r.target == "/api/v1/client/register") return FakeResponse{200, registration("srv-secret")};
        if (r.target.starts_with("/api/v1/sessions?")) {
            return FakeResponse{200, R"({"sessions":[{"id":"s1","status":"pending"},{"id":"s2","status":"pending"}]})"};
        }
        // s1 has no signals until the test sets s1Answered, so s1 can only be accepted after a
        // password arrives later.
        if (r.method == "GET" && r.target.starts_with("/api/v1/sessions/s1/signals")) {
            std::string list = s1Answered ? authSignal(1, "open sesame") : "";
            return FakeResponse{200, R"({"signals":[)" + list + "]}"};
        }
        if (r.method == "GET" && r.target.starts_with("/api/v1/sessions/s2/signals")) {
            return FakeResponse{200, R"({"signals":[)" + authSignal(2, "a") + "," + authSignal(3, "b") + "," +
                                         authSignal(4, "c") + "," + authSignal(5, "open sesame") + "]}"};
        }
        return FakeResponse{200, "{}"};
    });
    // The file has a leading space and a trailing newline, yet "open sesame" is accepted, so the
    // agent compares the trimmed content.
    ASSERT_TRUE(writeFileAtomic(tmp.path() / "password", " open sesame\n").ok());
    AgentProcess agent;
    ASSERT_TRUE(agent.start({"-name", "demo", "-broker", broker.baseUrl(), "-password-file",
                             (tmp.path() / "password").string()},
                            opts)
                    .ok());
    ASSERT_TRUE(agent.waitFor("Access password required for every session.\n")) << agent.out();
    // Only three candidates are looked at: s2's fourth, right one comes too late.
    ASSERT_TRUE(agent.waitFor("session rejected (wrong access password): s2\n")) << agent.out();
    // Gives the agent time to poll s1's empty signal list; s1 must stay unaccepted meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(agent.out().find("session accepted: s1"), std::string::npos) << agent.out();
    {
        // The handler reads s1Answered under mu, so the flag is set under the same lock.
        std::lock_guard lk(mu);
        s1Answered = true;
    }
    ASSERT_TRUE(agent.waitFor("session accepted: s1\n")) << agent.out();
    agent.signal(SIGINT);
    EXPECT_EQ(agent.exitCode(), 0) << agent.out() << agent.err();
    // The rejected s2 is never accepted and is rejected only once, even though every listing still
    // shows it as pending.
    EXPECT_EQ(countRequests(broker, "POST", "/api/v1/sessions/s2/accept"), 0u);
    EXPECT_EQ(countRequests(broker, "POST", "/api/v1/sessions/s2/reject"), 1u);
    EXPECT_EQ(countRequests(broker, "POST", "/api/v1/sessions/s1/accept"), 1u);
    // "auth_required" went to each session once.
    for (const char* sid : {"s1", "s2"}) {
        size_t n = 0;
        for (const auto& r : broker.requests()) {
            // Counts only POSTs to the session's own signals path whose body mentions
            // auth_required.
            n += r.method == "POST" && r.target == std::string("/api/v1/sessions/") + sid + "/signals" &&
                 r.body.find("auth_required") != std::string::npos;
        }
        EXPECT_EQ(n, 1u) << sid;
    }

    // An empty password file is refused before anything starts.
    ASSERT_TRUE(writeFileAtomic(tmp.path() / "empty", "\n").ok());
    // A file holding only a newline trims to nothing. The agent exits 2, the same code that bad
    // flags get, and prints the reason on stderr.
    AgentProcess refused;
    ASSERT_TRUE(refused.start({"-name", "demo", "-broker", broker.baseUrl(), "-password-file",
                               (tmp.path() / "empty").string()},
                              opts)
                    .ok());
    EXPECT_EQ(refused.exitCode(), 2);
    EXPECT_NE(refused.err().find("the file is empty"), std::string::npos) << refused.err();
}

// Desktop mode without a display: the desktop says it cannot open its window and ends with 1;
// a build without the desktop says so instead.
#ifdef VELKOR_HAVE_DESKTOP
constexpr const char* kDesktopOut = "[GUI] webview init failed: no display (DISPLAY is not set)";
constexpr const char* kDesktopErr = "";
#else
constexpr const char* kDesktopOut = "";
constexpr const char* kDesktopErr = "desktop is not part of this build";
#endif

TEST_F(HeadlessTest, ModeChoiceAndExitCodes) {
    // Empty DISPLAY and WAYLAND_DISPLAY in the child's environment make the desktop fail. No
    // arguments choose the desktop just as -gui does, so both end with 1.
    opts.env["DISPLAY"] = "";
    opts.env["WAYLAND_DISPLAY"] = "";
    struct {
        std::vector<std::string> args;
        int code;
        const char* inOut;
        const char* inErr;
    } cases[] = {
        {{}, 1, kDesktopOut, kDesktopErr},
        {{"-gui", "-name", "x"}, 1, kDesktopOut, kDesktopErr},
        {{"-h"}, 0, "Usage of velkor:", ""},
        {{"-nope"}, 2, "", "flag provided but not defined: -nope\nUsage of velkor:"},
        {{"-name"}, 2, "", "flag needs an argument: -name"},
    };
    // Help prints usage to stdout and exits 0; flag errors print the reason and then the usage to
    // stderr and exit 2.
    for (const auto& c : cases) {
        AgentProcess agent;
        ASSERT_TRUE(agent.start(c.args, opts).ok());
        EXPECT_EQ(agent.exitCode(), c.code) << agent.out() << agent.err();
        // An empty inOut or inErr checks nothing, since find("") returns 0 and never npos.
        EXPECT_NE(agent.out().find(c.inOut), std::string::npos) << agent.out();
        EXPECT_NE(agent.err().find(c.inErr), std::string::npos) << agent.err();
    }
}

TEST_F(HeadlessTest, StoredMachineIDIsRewrittenToTheBaseBeforeTheModeRuns) {
    // The stored machine ID carries another role. This run passes "abc:agent", and afterwards the
    // stored ID is "abc", without the ":agent" part.
    ASSERT_TRUE(updateConfig([](appConfig& c) {
                    c.machineID = "zzz:viewer";
                    c.name = "Viewer";
                }).ok());
    opts.env["DISPLAY"] = "";
    opts.env["WAYLAND_DISPLAY"] = "";
    AgentProcess agent;
    ASSERT_TRUE(agent.start({"-gui", "-machine-id", "abc:agent"}, opts).ok());
    // The desktop fails without a display, so 1 is expected; the rewritten ID must already be
    // saved by then.
    EXPECT_EQ(agent.exitCode(), 1);
    EXPECT_EQ(loadConfig()->machineID, "abc");
}
