/*
 * Tests installUpdate, which takes an offered build and checks that it has an address, is newer,
 * is signed when a key is pinned and can replace the executable. It then downloads the build next
 * to the executable, verifies its SHA-256 and hands a swap plan to an updater before asking the
 * app to quit. Fixture wires every port to a test double: a fake server that returns answer, a
 * replaceability check that returns replaceable, a launcher that records the plan and returns
 * launchResult, and a quit counter. The running executable holds "old build", so each test can
 * confirm that it was left unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/crypto.h"
#include "core/ed25519.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "fake_http_server.h"
#include "support/temp_dir.h"
#include "update/update_download.h"
#include "update/update_signature.h"

namespace velkor {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

// The explicit length 17 keeps the embedded NUL, and 200000 more bytes make the download binary
// and not tiny.
const std::string kBuild = std::string("new build \0 bytes", 17) + std::string(200000, 'x');

struct Fixture {
    test::TempDir dir;
    // The handler reads answer only when a request arrives, so answer may be declared after server
    // and changed by tests after construction.
    FakeHttpServer server{[this](const testing::RecordedRequest&) { return answer; }};
    HttpClient http{std::chrono::seconds(10)};
    FakeResponse answer{200, kBuild};
    std::vector<std::string> lines;
    std::optional<swapPlan> launched;
    // Default Status values count as success, so by default the launch and the replaceability
    // check pass.
    Status launchResult;
    Status replaceable;
    int quits = 0;
    updateInstallRequest req;

    Fixture() {
        req.exe = dir.path() / "velkor";
        EXPECT_TRUE(writeFileAtomic(req.exe, "old build", 0755).ok());
        req.offer.latest = "0.0.74";
        req.offer.url = server.baseUrl() + "/api/v1/agent/update/file";
        // The expected digest is the hex SHA-256 of kBuild.
        req.offer.sha256 = hexEncode(sha256(kBuild));
        req.runningVersion = "0.0.73";
        req.pid = 4242;
        req.restartArgs = {"-gui", "-broker", "http://b"};
    }
    std::string run() {
        updateInstallPorts p;
        p.log = [this](const std::string& l) { lines.push_back(l); };
        p.http = &http;
        p.checkReplaceable = [this](const std::filesystem::path&) { return replaceable; };
        p.launchUpdater = [this](const swapPlan& plan) {
            launched = plan;
            return launchResult;
        };
        p.quitSoon = [this] { ++quits; };
        return installUpdate(req, p);
    }
    // The download goes to velkor_agent_new beside the executable, and the plan names
    // velkor_agent_old for the old copy.
    std::filesystem::path next() const { return dir.path() / "velkor_agent_new"; }
    bool hasLine(const std::string& prefix) const {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST(UpdateInstall, DownloadsVerifiesAndStartsTheUpdater) {
    Fixture f;
    for (auto& c : f.req.offer.sha256) c = static_cast<char>(toupper(c));  // letter case does not matter
    EXPECT_EQ(f.run(), kMsgRestarting);
    ASSERT_TRUE(f.launched);
    EXPECT_EQ(f.launched->pid, 4242);
    EXPECT_EQ(f.launched->files.exe, f.req.exe);
    EXPECT_EQ(f.launched->files.next, f.next());
    EXPECT_EQ(f.launched->files.old, f.dir.path() / "velkor_agent_old");
    EXPECT_EQ(f.launched->restartArgs, f.req.restartArgs);
    EXPECT_EQ(readFile(f.next()).valueOr(""), kBuild);
    EXPECT_EQ(readFile(f.req.exe).valueOr(""), "old build");  // the updater step swaps, not this
    // quitSoon is called exactly once, after a successful launch.
    EXPECT_EQ(f.quits, 1);
    EXPECT_TRUE(f.hasLine("update: downloaded, launching updater and exiting"));
}

// Every refusal leaves the running executable as it was, starts nothing and keeps running.
TEST(UpdateInstall, Refusals) {
    const auto keyPem = ed25519GenerateKeyPem();
    ASSERT_TRUE(keyPem.ok());
    const std::string publicHex = hexEncode(ed25519PublicKey(*keyPem).valueOr(""));
    struct Case {
        const char* what;
        std::function<void(Fixture&)> setup;
        std::string message;
        std::string logPrefix;
        bool requested;  // the download was asked for
    };
    // requested tells whether the fake server saw a request. Refusals for address, version,
    // signature and replaceability happen before any download, and an unreachable broker never
    // reaches the fake server.
    const Case cases[] = {
        {"no address", [](Fixture& f) { f.req.offer.url = "  "; }, kMsgNoURL, "", false},
        {"not newer", [](Fixture& f) { f.req.offer.latest = "0.0.73"; }, kMsgNotNewer,
         "update refused: 0.0.73 is not newer than 0.0.73", false},
        {"unsigned for a pinned key", [&](Fixture& f) { f.req.publicKeyHex = publicHex; }, kMsgBadSignature,
         "update refused: update is not signed", false},
        {"signed by another key", [&](Fixture& f) {
             f.req.publicKeyHex = publicHex;
             auto other = ed25519GenerateKeyPem();
             // A valid signature over the same signed text, but from a different key, must still
             // be refused.
             f.req.offer.signature =
                 base64Encode(ed25519Sign(*other, updateSignedText(f.req.offer.latest, f.req.offer.sha256)).valueOr(""));
         },
         kMsgBadSignature, "update refused: update signature does not match the pinned key", false},
        {"package manager's executable", [](Fixture& f) { f.replaceable = Error("/usr/bin/velkor belongs to user 0"); },
         kMsgPackageManager, "update refused: the executable cannot be replaced by this user", false},
        {"404", [](Fixture& f) { f.answer = {404, "{}"}; }, "Ошибка загрузки: статус 404",
         "update download status: статус 404", true},
        {"digest differs", [](Fixture& f) { f.answer.body = kBuild + "tampered"; }, kMsgShaMismatch,
         "update sha mismatch: got ", true},
        {"no digest", [](Fixture& f) { f.req.offer.sha256 = ""; }, kMsgShaMismatch, "update sha mismatch: got ", true},
        {"file cannot be created", [](Fixture& f) { std::filesystem::create_directory(f.next()); },
         "", "update create error: ", true},
        {"updater does not start", [](Fixture& f) { f.launchResult = Error("fork: no memory"); },
         "Не удалось запустить обновление: fork: no memory", "update start script error: fork: no memory", true},
        {"broker gone", [](Fixture& f) { f.req.offer.url = "http://127.0.0.1:1/f"; }, "", "update download error: ",
         false},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.setup(f);
        const std::string msg = f.run();
        // An empty expected message means only that some message must be returned.
        if (c.message.empty()) {
            EXPECT_FALSE(msg.empty()) << c.what;
        } else {
            EXPECT_EQ(msg, c.message) << c.what;
        }
        if (!c.logPrefix.empty()) {
            EXPECT_TRUE(f.hasLine(c.logPrefix)) << c.what << ": " << (f.lines.empty() ? "" : f.lines.back());
        }
        EXPECT_EQ(f.server.count() > 0, c.requested) << c.what;
        EXPECT_EQ(readFile(f.req.exe).valueOr(""), "old build") << c.what;
        EXPECT_EQ(f.quits, 0) << c.what;
        // Only the launch-failure case reaches the launcher, so every other case must leave
        // launched empty.
        if (std::string(c.what) != "updater does not start") {
            EXPECT_FALSE(f.launched) << c.what;
        }
        // After a digest mismatch or a 404, no downloaded file is left behind.
        if (msg == kMsgShaMismatch || std::string(c.what) == "404") {
            EXPECT_FALSE(std::filesystem::exists(f.next())) << c.what;
        }
    }
}

TEST(UpdateInstall, SignedUpdateIsTaken) {
    Fixture f;
    auto pem = ed25519GenerateKeyPem();
    ASSERT_TRUE(pem.ok());
    f.req.publicKeyHex = hexEncode(ed25519PublicKey(*pem).valueOr(""));
    // The signature covers updateSignedText of version and digest and is base64-encoded, as the
    // offer carries it.
    f.req.offer.signature = base64Encode(ed25519Sign(*pem, updateSignedText("0.0.74", f.req.offer.sha256)).valueOr(""));
    EXPECT_EQ(f.run(), kMsgRestarting);
    EXPECT_TRUE(f.launched);
}

TEST(UpdateInstall, EmptyBodyWithItsDigest) {
    Fixture f;
    // An empty body is accepted when the digest is that of empty input, and an empty new file is
    // still written.
    f.answer.body = "";
    f.req.offer.sha256 = hexEncode(sha256(""));
    EXPECT_EQ(f.run(), kMsgRestarting);
    EXPECT_EQ(readFile(f.next()).valueOr("missing"), "");
}

}  // namespace
}  // namespace velkor
