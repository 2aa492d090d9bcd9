// The host's own peer against the real agent: `velkor` in headless mode, the real broker and
// coturn, all on loopback inside a network namespace of their own (run-isolated.sh) and on the
// test X display. The console connects without a main page and with codec "base64": the
// agent's screen arrives as JPEG pictures in the frame sink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "../startup/agent_process.h"
#include "broker/session_api.h"
#include "support/broker_process.h"
#include "support/coturn_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "viewer/viewer_console.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::StartsWith;

struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> logs, statuses;
    std::vector<std::pair<std::string, std::string>> frames;  // session, JPEG

    bool waitFor(const std::function<bool()>& f, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, f);
    }
    bool logged(const std::string& prefix) {
        for (const auto& l : logs)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST(HostPeerE2E, AgentScreenArrivesAsJpegFramesInTheSink) {
    if (!test::CoturnProcess::available()) GTEST_SKIP() << "turnserver is not installed";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test X display (scripts/with-test-env)";
    test::TempDir dir;
    testing::ScopedEnv env;
    testing::isolateUserFolders(env, dir.path() / "viewer");
    env.set("VELKOR_ICE_LOCAL_ADDR", "127.0.0.1");

    test::CoturnProcess turn("host-peer-secret");
    ASSERT_TRUE(turn.start().ok());
    test::BrokerProcess broker{test::BrokerOptions{{turn.turnUrl()}, "host-peer-secret", {}}};
    ASSERT_TRUE(broker.start().ok());

    ProcessOptions opts;
    opts.env["APPDATA"] = (dir.path() / "agent/appdata").string();
    opts.env["XDG_DATA_HOME"] = (dir.path() / "agent/data").string();
    opts.env["XDG_CONFIG_HOME"] = (dir.path() / "agent/config").string();
    opts.env["HOME"] = (dir.path() / "agent/home").string();
    opts.env["VELKOR_CLIENT_SECRET"] = "";
    opts.env["VELKOR_ICE_LOCAL_ADDR"] = "127.0.0.1";
    velkor::testing::AgentProcess agent;
    ASSERT_TRUE(agent.start({"-name", "demo", "-machine-id", "host-peer-agent", "-broker", broker.baseUrl()}, opts).ok());
    ASSERT_TRUE(agent.waitFor("Press Ctrl+C to exit.")) << agent.out() << agent.err();
    auto idAt = agent.out().find("Assigned ID : ");
    ASSERT_NE(idAt, std::string::npos);
    const std::string agentID = agent.out().substr(idAt + 14, agent.out().find('\n', idAt) - idAt - 14);

    Seen seen;
    viewerConsolePorts ports;
    ports.log = [&](std::string_view l) {
        std::lock_guard lock(seen.mu);
        seen.logs.emplace_back(l);
        seen.cv.notify_all();
    };
    ports.setViewerStatus = [&](const std::string&, const std::string& s, const std::string&, const std::string& e) {
        std::lock_guard lock(seen.mu);
        seen.statuses.push_back(e.empty() ? s : s + ": " + e);
        seen.cv.notify_all();
    };
    ports.codec = [] { return "base64"; };
    ports.brokerURL = [&] { return broker.baseUrl(); };
    auto console = std::make_unique<viewerConsole>(ports, "host-peer-operator");
    console->setFrameSink([&](const std::string& sid, std::string jpeg) {
        std::lock_guard lock(seen.mu);
        seen.frames.emplace_back(sid, std::move(jpeg));
        seen.cv.notify_all();
    });
    console->connectTo(agentID, "");

    const bool framesCame = seen.waitFor([&] { return seen.frames.size() >= 5; }, 90s);
    {
        std::lock_guard lock(seen.mu);
        ASSERT_TRUE(framesCame) << ::testing::PrintToString(seen.statuses) << "\n"
                                << ::testing::PrintToString(seen.logs) << "\n"
                                << agent.out();
        EXPECT_EQ(seen.statuses, (std::vector<std::string>{"connecting", "accepted", "webrtc"}));
        const std::string sid = console->current()->sessionID();
        for (const auto& [s, jpeg] : seen.frames) {
            EXPECT_EQ(s, sid);
            ASSERT_GT(jpeg.size(), 4u);
            EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");                // SOI
            EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");     // EOI
        }
        EXPECT_THAT(seen.logs, Contains("offer posted, polling for answer"));
        EXPECT_THAT(seen.logs, Contains("applying answer"));
        EXPECT_THAT(seen.logs, Contains("datachannel open, sending ping"));
        EXPECT_TRUE(seen.logged("viewer got frame #1 bytes=")) << ::testing::PrintToString(seen.logs);
        EXPECT_TRUE(seen.logged("viewer local ICE: "));
        EXPECT_FALSE(seen.logged("answer already applied"));
    }
    // The agent answered our "ping" on the control channel.
    EXPECT_TRUE(seen.waitFor([&] { return seen.logged("dc msg: pong"); }, 10s));
    EXPECT_TRUE(agent.waitFor("session accepted: ")) << agent.out();

    // Ending the console stops the host peer at once.
    auto t0 = std::chrono::steady_clock::now();
    console.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

    agent.signal(SIGINT);
    EXPECT_EQ(agent.exitCode(), 0) << agent.out();
}

}  // namespace
}  // namespace velkor
