// The TURN credentials the broker issues are accepted by a real coturn: an allocation succeeds
// and data relayed to a peer on loopback comes back.
#include <gtest/gtest.h>

#include <filesystem>

#include "broker_api.h"
#include "core/fs.h"
#include "core/process.h"
#include "core/strings.h"
#include "support/coturn_process.h"
#include "support/free_port.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

struct UclientRun {
    bool ok = false;
    std::string output;
};

// One turnutils_uclient run over UDP against `turnPort`, relaying three messages to the peer.
UclientRun allocate(int turnPort, int peerPort, const std::string& user, const std::string& password) {
    auto run = runAndCapture({"turnutils_uclient", "-p", std::to_string(turnPort), "-u", user, "-w", password, "-n", "3",
                              "-c", "-e", "127.0.0.1", "-r", std::to_string(peerPort), "127.0.0.1"},
                             60s);
    if (!run.ok()) return {false, run.error().text()};
    return {run->status.success() && !run->timedOut, run->output};
}

TEST(CoturnTest, IssuedCredentialsAllocateARelay) {
    if (!CoturnProcess::available() || lookPath("turnutils_uclient").empty() || lookPath("turnutils_peer").empty()) {
        GTEST_SKIP() << "coturn is not installed";
    }
    const std::string shared = "coturn-test-shared-secret";
    CoturnProcess turn(shared);
    auto started = turn.start();
    ASSERT_TRUE(started.ok()) << started.error().text();

    const int peerPort = freeTcpUdpPort();
    auto peer = ChildProcess::start({"turnutils_peer", "-L", "127.0.0.1", "-p", std::to_string(peerPort)});
    ASSERT_TRUE(peer.ok()) << peer.error().text();

    BrokerOptions opts = unlimitedBroker();
    opts.turnSecret = shared;
    opts.turnUrls = {turn.turnUrl()};
    BrokerProcess broker(opts);
    auto up = broker.start();
    ASSERT_TRUE(up.ok()) << up.error().text();
    BrokerApi api(broker);
    Identity viewer = api.registerClient("viewer", "coturn:viewer");

    auto r = httpGet(api.url("/api/v1/turn"), creds(viewer));
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    ASSERT_EQ(j["urls"], nlohmann::json({turn.turnUrl()}));
    const std::string user = j["username"], credential = j["credential"];

    auto good = allocate(turn.port(), peerPort, user, credential);
    EXPECT_TRUE(good.ok) << good.output << "\ncoturn log:\n" << turn.log();
    EXPECT_NE(good.output.find("Total lost packets 0 "), std::string::npos) << good.output;

    // The same username with a forged password is refused by coturn.
    std::string forged = credential;
    forged[0] = forged[0] == 'A' ? 'B' : 'A';
    auto bad = allocate(turn.port(), peerPort, user, forged);
    EXPECT_FALSE(bad.ok) << bad.output;

    peer->stop(2s);
}

// The launcher every start of coturn goes through keeps the shared secret where only the owner
// can read it: in coturn's configuration file (mode 600), never on its command line.
TEST(CoturnTest, LauncherKeepsTheSecretOffTheCommandLine) {
    if (!CoturnProcess::available()) GTEST_SKIP() << "coturn is not installed";
    const std::string shared = "launcher-secret-4f1c9a";
    CoturnProcess turn(shared);
    auto started = turn.start();
    ASSERT_TRUE(started.ok()) << started.error().text();

    auto cmdline = readFile("/proc/" + std::to_string(turn.pid()) + "/cmdline");
    ASSERT_TRUE(cmdline.ok()) << cmdline.error().text();
    EXPECT_NE(cmdline->find("turnserver"), std::string::npos) << "the launcher execs coturn itself";
    EXPECT_EQ(cmdline->find(shared), std::string::npos) << *cmdline;

    auto conf = readFile(turn.configFile());
    ASSERT_TRUE(conf.ok()) << conf.error().text();
    EXPECT_NE(conf->find("static-auth-secret=" + shared + "\n"), std::string::npos);
    EXPECT_NE(conf->find("\nallow-loopback-peers\n"), std::string::npos) << "relay on loopback";
    const auto perms = std::filesystem::status(turn.configFile()).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);
}

}  // namespace
}  // namespace velkor::test
