// The host's own peer against the real agent: `velkor` in headless mode, the real broker and
// coturn, all on loopback inside a network namespace of their own (run-isolated.sh) and on the
// test X display. The console connects without a main page and with codec "base64": the
// agent's screen arrives as JPEG pictures in the frame sink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// coturn, the broker and a headless agent, ready for a console to connect.
struct World {
    test::TempDir dir;
    testing::ScopedEnv env;
    test::CoturnProcess turn{"host-peer-secret"};
    std::unique_ptr<test::BrokerProcess> broker;
    velkor::testing::AgentProcess agent;
    std::string agentID;

    void start(std::vector<std::string> brokerArgs = {}) {
        testing::isolateUserFolders(env, dir.path() / "viewer");
        env.set("VELKOR_ICE_LOCAL_ADDR", "127.0.0.1");
        ASSERT_TRUE(turn.start().ok());
        broker = std::make_unique<test::BrokerProcess>(
            test::BrokerOptions{{turn.turnUrl()}, "host-peer-secret", std::move(brokerArgs)});
        ASSERT_TRUE(broker->start().ok());

        ProcessOptions opts;
        opts.env["APPDATA"] = (dir.path() / "agent/appdata").string();
        opts.env["XDG_DATA_HOME"] = (dir.path() / "agent/data").string();
        opts.env["XDG_CONFIG_HOME"] = (dir.path() / "agent/config").string();
        opts.env["HOME"] = (dir.path() / "agent/home").string();
        opts.env["VELKOR_CLIENT_SECRET"] = "";
        opts.env["VELKOR_ICE_LOCAL_ADDR"] = "127.0.0.1";
        ASSERT_TRUE(
            agent.start({"-name", "demo", "-machine-id", "host-peer-agent", "-broker", broker->baseUrl()}, opts).ok());
        ASSERT_TRUE(agent.waitFor("Press Ctrl+C to exit.")) << agent.out() << agent.err();
        auto idAt = agent.out().find("Assigned ID : ");
        ASSERT_NE(idAt, std::string::npos);
        agentID = agent.out().substr(idAt + 14, agent.out().find('\n', idAt) - idAt - 14);
    }
};

// The agent's FFmpeg children (its screen encoder).
size_t ffmpegChildren(pid_t parent) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1) == "ffmpeg") ++n;
    }
    return n;
}

bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (f()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return f();
}

TEST(HostPeerE2E, AgentScreenArrivesAsJpegFramesInTheSink) {
    if (!test::CoturnProcess::available()) GTEST_SKIP() << "turnserver is not installed";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test X display (scripts/with-test-env)";
    World w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    auto& broker = *w.broker;
    auto& agent = w.agent;
    const std::string& agentID = w.agentID;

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

// A viewer that vanishes after the connection came up (killed: no "finished", no more signals)
// must not leave the agent streaming: the broker ends the idle session and the agent's encoder
// goes with it, long before the relay would notice the peer is gone.
TEST(HostPeerE2E, AbandonedSessionEndsOnTheAgentWithinTheIdleTimeout) {
    if (!test::CoturnProcess::available()) GTEST_SKIP() << "turnserver is not installed";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test X display (scripts/with-test-env)";
    World w;
    ASSERT_NO_FATAL_FAILURE(w.start({"--session-idle-timeout", "3"}));

    // The viewer runs in a child process so it can vanish the way a crashed console does.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t viewer = ::fork();
    ASSERT_GE(viewer, 0);
    if (viewer == 0) {
        ::close(ready[0]);
        Seen seen;
        viewerConsolePorts ports;
        ports.setViewerStatus = [&](const std::string&, const std::string& s, const std::string&, const std::string&) {
            std::lock_guard lock(seen.mu);
            seen.statuses.push_back(s);
            seen.cv.notify_all();
        };
        ports.codec = [] { return "h264"; };
        ports.brokerURL = [&] { return w.broker->baseUrl(); };
        viewerConsole console(ports, "abandoning-operator");
        console.connectTo(w.agentID, "");
        const bool up = seen.waitFor(
            [&] { return std::find(seen.statuses.begin(), seen.statuses.end(), "webrtc") != seen.statuses.end(); }, 90s);
        const char answer = up ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        for (;;) ::pause();  // until killed
    }
    ::close(ready[1]);
    char answer = 0;
    pollfd pfd{ready[0], POLLIN, 0};
    const bool answered = ::poll(&pfd, 1, 120000) == 1 && ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    const pid_t agentPid = w.agent.pid();
    const bool streaming = answered && answer == '1' && eventually([&] { return ffmpegChildren(agentPid) > 0; }, 20s);

    ::kill(viewer, SIGKILL);
    ::waitpid(viewer, nullptr, 0);
    ASSERT_TRUE(answered && answer == '1') << "the viewer's connection did not come up\n" << w.agent.out();
    ASSERT_TRUE(streaming) << "the agent never started its encoder\n" << w.agent.err();

    // Idle timeout 3 s, the broker's sweep once a second, the agent's next poll: well within 30 s.
    EXPECT_TRUE(eventually([&] { return ffmpegChildren(agentPid) == 0; }, 30s)) << w.agent.err();
    // The agent itself lives on and serves the next session.
    EXPECT_EQ(::kill(agentPid, 0), 0);
    w.agent.signal(SIGINT);
    EXPECT_EQ(w.agent.exitCode(), 0) << w.agent.out();
}

}  // namespace
}  // namespace velkor
