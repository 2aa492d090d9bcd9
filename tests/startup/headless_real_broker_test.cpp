// build/velkor in headless mode against the real broker: registration, heartbeat, accepting a
// session a viewer creates, and the exit on interrupt.
#include <gtest/gtest.h>

#include "agent_process.h"
#include "broker/client_api.h"
#include "broker/session_api.h"
#include "support/broker_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace velkor;

// BrokerProcess starts a real broker, and the agent runs against its base URL with its data
// folders under the temporary directory.
TEST(HeadlessRealBroker, RegistersAcceptsAViewersSessionAndExitsOnInterrupt) {
    velkor::test::TempDir tmp;
    test::BrokerProcess broker;
    ASSERT_TRUE(broker.start().ok());
    ProcessOptions opts;
    opts.env["APPDATA"] = (tmp.path() / "appdata").string();
    opts.env["XDG_DATA_HOME"] = (tmp.path() / "data").string();
    // Emptied so the agent has to use the secret the broker hands out.
    opts.env["VELKOR_CLIENT_SECRET"] = "";

    velkor::testing::AgentProcess agent;
    ASSERT_TRUE(agent.start({"-name", "demo", "-machine-id", "hl-test", "-broker", broker.baseUrl()}, opts).ok());
    ASSERT_TRUE(agent.waitFor("Press Ctrl+C to exit. Heartbeats every 30s...\n")) << agent.out();
    EXPECT_NE(agent.out().find("Received client secret from server.\n"), std::string::npos) << agent.out();
    EXPECT_NE(agent.out().find("] initial heartbeat OK (id="), std::string::npos) << agent.out();
    auto idAt = agent.out().find("Assigned ID : ");
    ASSERT_NE(idAt, std::string::npos);
    // 14 is the length of "Assigned ID : ", so a line "Assigned ID : 42" yields "42"; the viewer
    // needs this ID to open a session to the agent.
    std::string agentID = agent.out().substr(idAt + 14, agent.out().find('\n', idAt) - idAt - 14);

    HttpClient http(std::chrono::seconds(30));
    auto viewer = registerViewer(http, broker.baseUrl(), "Viewer", "viewer-machine:viewer");
    ASSERT_TRUE(viewer.ok()) << viewer.error().text();
    // The viewer registers with its own machine ID, then opens a session to the parsed agent ID
    // using its own id and secret.
    auto sid = createSession(http, broker.baseUrl(), agentID, viewer->id, viewer->clientSecret);
    ASSERT_TRUE(sid.ok()) << sid.error().text();
    // The broker must report the session accepted within the 20 seconds passed here, and the
    // agent's own line must then name the same session ID.
    ASSERT_TRUE(waitAccepted(http, broker.baseUrl(), *sid, std::chrono::seconds(20), viewer->id, viewer->clientSecret)
                    .ok());
    ASSERT_TRUE(agent.waitFor("session accepted: " + *sid + "\n")) << agent.out();

    agent.signal(SIGINT);
    EXPECT_EQ(agent.exitCode(), 0) << agent.out();
    EXPECT_TRUE(agent.out().ends_with("\nSignal received, exiting...\n")) << agent.out();

    // A broker that is gone fails the registration: exit code 1.
    std::string url = broker.baseUrl();
    // The URL is kept before stopping, so the second agent targets an address where nothing
    // answers; registration fails at the HTTP post and the agent exits 1.
    broker.stop();
    velkor::testing::AgentProcess orphan;
    ASSERT_TRUE(orphan.start({"-name", "demo", "-broker", url}, opts).ok());
    EXPECT_EQ(orphan.exitCode(), 1);
    EXPECT_NE(orphan.out().find("ERROR: register failed: http post: "), std::string::npos) << orphan.out();
}
