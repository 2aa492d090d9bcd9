// Running the broker: restart persistence, the admin command, configuration file, TLS, TURN
// credentials, update information, rate limits and the access log.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "broker_api.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "core/process.h"
#include "core/strings.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "update/update_signature.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// Polls `probe` until it answers true or `limit` passes (for changes the broker picks up on its
// own, such as admin edits).
template <class F>
bool eventually(F probe, std::chrono::milliseconds limit = 15s) {
    // The deadline is measured on steady_clock, so a wall-clock change during the test cannot
    // stretch or cut the wait. The probe then runs about every 100 ms until it answers true.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (probe()) return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last probe after the deadline, so a condition that became true during the final sleep
    // still counts. With a limit of zero the loop never runs and this single probe decides.
    return probe();
}

// Runs the broker executable's admin subcommand against the broker's data folder rather than over
// HTTP, so a running broker sees the change only when it picks it up on its own. That is why the
// callers wrap their follow-up checks in eventually.
RunOutput admin(const BrokerProcess& broker, std::vector<std::string> words) {
    std::vector<std::string> argv{BrokerProcess::executable(), "admin", "--data", broker.dataDir().string()};
    argv.insert(argv.end(), words.begin(), words.end());
    // Each admin run is bounded at 30 s, so a hung command fails the test instead of stalling it.
    auto out = runAndCapture(argv, 30s);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().text());
    // When the command could not be launched, a default RunOutput is returned after the recorded
    // failure. Callers can then read status and output without a separate branch, and their own
    // expectations fail.
    return out.ok() ? out.value() : RunOutput{};
}

// A broker started directly (not through BrokerProcess), waiting for /healthz at `base`.
ChildProcess startRaw(const std::vector<std::string>& args, const std::string& base, const std::string& caFile = {}) {
    // argv puts the executable first and the caller's words after it, exactly as given, with no
    // defaults added.
    std::vector<std::string> argv{BrokerProcess::executable()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = ChildProcess::start(argv);
    EXPECT_TRUE(child.ok());
    // A failed start has already been recorded, so an empty ChildProcess is returned and the
    // health wait is skipped.
    if (!child.ok()) return {};
    // Each probe has a 2000 ms request timeout and passes caFile, so an HTTPS base with a
    // self-signed certificate can be checked. The whole wait is capped at 20 s.
    bool up = eventually([&] { return httpRequest("GET", base + "/healthz", {}, {}, 2000, caFile).status == 200; }, 20s);
    EXPECT_TRUE(up) << "broker did not come up at " << base;
    // The child is moved out to the caller, who owns it from here and stops it at the end of the
    // test.
    return std::move(child.value());
}

TEST(BrokerOperations, StateSurvivesARestart) {
    BrokerProcess broker(unlimitedBroker());
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    // Both clients are registered before the restart, so their ids and secrets must come back from
    // disk afterwards.
    Identity agent = api.registerClient("agent", "persist:agent");
    Identity viewer = api.registerClient("viewer", "persist:viewer");
    ASSERT_EQ(api.heartbeat(agent).status, 200);
    const std::string sid = api.createSession(viewer, agent.id);
    // One signal is posted before the stop; it is the known value compared field by field after
    // the restart.
    ASSERT_EQ(api.postSignal(sid, creds(viewer), "viewer_profile", R"({"nickname":"op"})").status, 200);
    const std::string finishedSid = api.createSession(viewer, agent.id);
    // A second, finished session checks that a terminal status also persists, not just open ones.
    ASSERT_EQ(api.action(finishedSid, "finish", viewer, R"({"reason":"closed_by_user"})").status, 200);
    auto before = api.getSignals(sid, creds(agent)).json()["signals"];
    ASSERT_EQ(before.size(), 1u);

    // The same BrokerProcess is stopped and started again, so the new broker starts from the state
    // the first one left behind.
    broker.stop();
    ASSERT_TRUE(broker.start().ok());

    EXPECT_EQ(api.heartbeat(agent).status, 200);  // the secret still works
    // Registering again with the same machine id returns the existing id with an empty secret. The
    // secret is handed out only once, so the old one must still be the valid credential.
    auto again = api.registerRaw("agent", "persist:agent").json();
    EXPECT_EQ(again["client"]["id"], agent.id);
    EXPECT_EQ(again["client_secret"], "");
    // The heartbeat just above is enough for the presence lookup to report the agent online after
    // the restart.
    EXPECT_EQ(httpGet(api.url("/api/v1/client/" + agent.id)).json()["online"], true);
    EXPECT_EQ(api.sessionStatus(sid), "pending");
    EXPECT_EQ(api.sessionStatus(finishedSid), "finished");
    // The pending listing holds exactly the open session; the finished one is filtered out by
    // status.
    auto pending = httpGet(api.url("/api/v1/sessions?agent_id=" + agent.id + "&status=pending"), creds(agent)).json();
    ASSERT_EQ(pending["sessions"].size(), 1u);
    EXPECT_EQ(pending["sessions"][0]["id"], sid);
    auto after = api.getSignals(sid, creds(agent)).json()["signals"];
    ASSERT_EQ(after.size(), 1u);
    // The whole signal object is compared, id included, so signals are restored unchanged rather
    // than renumbered.
    EXPECT_EQ(after[0], before[0]);
    // Ids keep increasing across the restart, so cursors held by clients stay valid.
    ASSERT_EQ(api.postSignal(sid, creds(agent), "auth_required", R"({"required":true})").status, 200);
    // Asking for signals after the old signal's id returns only the new one. That proves the new
    // id is larger than any id issued before the restart.
    auto next = api.getSignals(sid, creds(agent), "after=" + std::to_string(before[0]["id"].get<int64_t>())).json();
    ASSERT_EQ(next["signals"].size(), 1u);
    EXPECT_EQ(next["signals"][0]["type"], "auth_required");
    // Accepting after the restart shows the restored pending session still takes state changes.
    ASSERT_EQ(api.action(sid, "accept", agent).status, 200);
}

TEST(BrokerOperations, AdminListsDeletesAndRotatesClientsOfARunningBroker) {
    BrokerProcess broker(unlimitedBroker());
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    Identity doomed = api.registerClient("agent", "admin-1:agent", "Doomed Desk");
    Identity rotated = api.registerClient("agent", "admin-2:agent", "Rotated Desk");

    // The list output must name clients by id and display name, yet never print a secret (checked
    // below).
    auto listed = admin(broker, {"list"});
    EXPECT_TRUE(listed.status.success()) << listed.output;
    EXPECT_NE(listed.output.find(doomed.id), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Rotated Desk"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find(doomed.secret), std::string::npos);

    auto del = admin(broker, {"delete", doomed.id});
    EXPECT_TRUE(del.status.success()) << del.output;
    // A deleted client gets 404 on heartbeat rather than 401. eventually is needed because the
    // running broker notices the admin change by itself after some delay.
    EXPECT_TRUE(eventually([&] { return api.heartbeat(doomed).status == 404; })) << "deleted client still known";
    // Registering again gives a fresh identity with a secret.
    auto fresh = api.registerRaw("agent", "admin-1:agent").json();
    // After a delete the machine id is free again, so registration issues a new non-empty secret.
    // This differs from re-registering a client that still exists.
    EXPECT_FALSE(fresh["client_secret"].get<std::string>().empty());

    auto rot = admin(broker, {"rotate", rotated.id});
    ASSERT_TRUE(rot.status.success()) << rot.output;
    std::string newSecret;
    // The new secret is taken as any trimmed output line of exactly 64 characters. If several
    // lines match, the last one wins.
    for (const auto& line : split(rot.output, "\n")) {
        if (trim(line).size() == 64) newSecret = trim(line);
    }
    ASSERT_EQ(newSecret.size(), 64u) << rot.output;
    // After rotation the old secret yields 401, not 404, because the client itself still exists.
    EXPECT_TRUE(eventually([&] { return api.heartbeat(rotated).status == 401; })) << "old secret still accepted";
    Identity withNew = rotated;
    withNew.secret = newSecret;
    EXPECT_EQ(api.heartbeat(withNew).status, 200);

    // Deleting an unknown id fails. An unknown subcommand exits with code 2, which sets usage
    // errors apart from failed operations.
    EXPECT_FALSE(admin(broker, {"delete", "000000"}).status.success());
    EXPECT_EQ(admin(broker, {"explode"}).status.code, 2);
}

TEST(BrokerOperations, ConfigFileSettingsAndFlagPrecedence) {
    TempDir dir;
    const int port = freeTcpPort();
    // The secret file ends with a newline, and the credentials derived from it must still work.
    ASSERT_TRUE(writeFileAtomic(dir.path() / "secret", "s3cret\n").ok());
    // The config is line-based key = value text; a line starting with # is a comment. Each key
    // mirrors a command-line flag name.
    const std::string conf = "# broker settings\n"
                             "listen = 127.0.0.1:" + std::to_string(port) + "\n" +
                             "data = " + (dir.path() / "data").string() + "\n" +
                             "turn-url = turn:file.example:3478?transport=udp\n"
                             "turn-secret-file = " + (dir.path() / "secret").string() + "\n"
                             "turn-ttl = 600\n"
                             "access-log = off\n";
    ASSERT_TRUE(writeFileAtomic(dir.path() / "broker.conf", conf).ok());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // --turn-url is given twice. The two flag values replace the file's single URL instead of
    // being appended to it.
    ChildProcess child = startRaw({"--config", (dir.path() / "broker.conf").string(), "--turn-url",
                                   "turn:flag-a.example:3478", "--turn-url", "turns:flag-b.example:5349"},
                                  base);
    auto reg = httpPost(base + "/api/v1/client/register", R"({"role":"agent","display_name":"c","machine_id":"cfg"})").json();
    // The Identity is built from the raw registration reply (id, secret, machine id), since this
    // broker was not started through BrokerProcess.
    Identity who{reg["client"]["id"].get<std::string>(), reg["client_secret"].get<std::string>(), "cfg"};
    auto turn = httpGet(base + "/api/v1/turn", creds(who));
    ASSERT_EQ(turn.status, 200) << turn.body;
    // Flags replace the file's URL list; the rest comes from the file.
    EXPECT_EQ(turn.json()["urls"], nlohmann::json({"turn:flag-a.example:3478", "turns:flag-b.example:5349"}));
    // The TTL still comes from the file, because only the URL list was overridden by flags.
    EXPECT_EQ(turn.json()["ttl"], 600);
    child.stop(5s);

    // A malformed listen address exits with code 2, and the message names the offending flag.
    auto bad = runAndCapture({BrokerProcess::executable(), "--listen", "nowhere"}, 20s);
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(bad->status.code, 2);
    EXPECT_NE(bad->output.find("--listen"), std::string::npos) << bad->output;
    // An unknown flag is also a usage error with code 2.
    auto unknown = runAndCapture({BrokerProcess::executable(), "--frobnicate", "1"}, 20s);
    ASSERT_TRUE(unknown.ok());
    EXPECT_EQ(unknown->status.code, 2);
}

TEST(BrokerOperations, ServesHttpsWithTheGivenCertificate) {
    // The certificate is generated with the openssl command-line tool, so the test is skipped
    // where it is missing.
    if (lookPath("openssl").empty()) GTEST_SKIP() << "openssl command not installed";
    TempDir dir;
    const auto cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    auto gen = runAndCapture({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                              "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                             60s);
    ASSERT_TRUE(gen.ok() && gen->status.success()) << (gen.ok() ? gen->output : gen.error().text());
    const int port = freeTcpPort();
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    ChildProcess child = startRaw({"--listen", "127.0.0.1:" + std::to_string(port), "--data", (dir.path() / "data").string(),
                                   "--tls-cert", cert, "--tls-key", key, "--access-log", "off"},
                                  base, cert);
    // The certificate file doubles as the CA bundle, so the client accepts only this broker's
    // certificate.
    auto reg = httpRequest("POST", base + "/api/v1/client/register",
                           R"({"role":"viewer","display_name":"t","machine_id":"tls"})",
                           {{"Content-Type", "application/json"}}, 10000, cert);
    EXPECT_EQ(reg.status, 200) << reg.error << reg.body;
    // Plain HTTP to the TLS port gets no answer.
    EXPECT_NE(httpGet("http://127.0.0.1:" + std::to_string(port) + "/healthz", {}, 5000).status, 200);
    child.stop(5s);
}

TEST(BrokerOperations, TurnCredentialsFollowTheRestScheme) {
    BrokerOptions opts = unlimitedBroker();
    opts.turnSecret = "shared-turn-secret";
    opts.turnUrls = {"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478?transport=tcp"};
    BrokerProcess broker(opts);
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    Identity viewer = api.registerClient("viewer", "turn:viewer");

    // TURN credentials need a registered client; anonymous and empty-secret requests are checked
    // below.
    auto r = httpGet(api.url("/api/v1/turn"), creds(viewer));
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["urls"], nlohmann::json(opts.turnUrls));
    const std::string user = j["username"];
    // The username has the form "<expiry seconds>:<client id>", so it splits into exactly two
    // parts.
    auto parts = split(user, ":");
    ASSERT_EQ(parts.size(), 2u) << user;
    EXPECT_EQ(parts[1], viewer.id);
    const int64_t expiry = std::stoll(parts[0]);
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The expiry must lie within 120 s of now plus the reported ttl, which allows for clock
    // reading and request time.
    EXPECT_NEAR(static_cast<double>(expiry - now), static_cast<double>(j["ttl"].get<int64_t>()), 120.0);
    // The credential is base64 of HMAC-SHA1 keyed with the shared secret over the full username. A
    // TURN server holding the same secret can therefore recompute it with no call to the broker.
    EXPECT_EQ(j["credential"], base64Encode(hmacSha1("shared-turn-secret", user)));

    // Without headers, or with an empty secret, the request is rejected with 401.
    EXPECT_EQ(httpGet(api.url("/api/v1/turn")).status, 401);
    EXPECT_EQ(httpGet(api.url("/api/v1/turn"), {{"X-Client-ID", viewer.id}, {"X-Client-Secret", ""}}).status, 401);
    // The shared secret never travels.
    EXPECT_EQ(r.body.find("shared-turn-secret"), std::string::npos);

    // A broker configured without a TURN secret answers 503 even to an authenticated client.
    BrokerProcess bare(unlimitedBroker());
    ASSERT_TRUE(bare.start().ok());
    Identity other = BrokerApi(bare).registerClient("viewer", "turn:bare");
    EXPECT_EQ(httpGet(bare.baseUrl() + "/api/v1/turn", creds(other)).status, 503);
}

TEST(BrokerOperations, UpdateInformationComesFromTheManifestAndFile) {
    TempDir dir;
    const std::string file = "new build bytes\n";
    ASSERT_TRUE(writeFileAtomic(dir.path() / "velkor-new", file).ok());
    // The manifest carries a sha256 of "stale"; the broker must replace it with the digest of the
    // file it actually serves.
    ASSERT_TRUE(writeFileAtomic(dir.path() / "manifest.json",
                                R"({"latest":"0.0.74","notes":"fixes","mandatory":true,"sha256":"stale"})")
                    .ok());
    BrokerProcess broker(unlimitedBroker({"--update-manifest", (dir.path() / "manifest.json").string(),
                                          "--update-file", (dir.path() / "velkor-new").string()}));
    ASSERT_TRUE(broker.start().ok());
    auto r = httpGet(broker.baseUrl() + "/api/v1/agent/update");
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["latest"], "0.0.74");
    EXPECT_EQ(j["notes"], "fixes");
    EXPECT_EQ(j["mandatory"], true);
    EXPECT_EQ(j["sha256"], hexEncode(sha256(file)));  // the served file's digest wins
    // Because an update file is configured, the download URL points at the broker's own file
    // endpoint.
    EXPECT_EQ(j["url"], broker.baseUrl() + "/api/v1/agent/update/file");
    auto download = httpGet(j["url"].get<std::string>());
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, file);

    // A new release is picked up without a restart.
    ASSERT_TRUE(writeFileAtomic(dir.path() / "manifest.json", R"({"latest":"0.0.75","url":"https://dl.example/v"})").ok());
    // The check runs right away, without eventually, so the broker must see the rewritten manifest
    // on the very next request.
    auto next = httpGet(broker.baseUrl() + "/api/v1/agent/update").json();
    EXPECT_EQ(next["latest"], "0.0.75");
    EXPECT_EQ(next["url"], "https://dl.example/v");

    BrokerProcess none(unlimitedBroker());
    ASSERT_TRUE(none.start().ok());
    // With no manifest configured, both the info endpoint and the file endpoint answer 404.
    EXPECT_EQ(httpGet(none.baseUrl() + "/api/v1/agent/update").status, 404);
    EXPECT_EQ(httpGet(none.baseUrl() + "/api/v1/agent/update/file").status, 404);
}

// Like admin, but for top-level subcommands. words is taken by value so the executable can be put
// in front without touching the caller's vector.
RunOutput brokerCommand(std::vector<std::string> words) {
    words.insert(words.begin(), BrokerProcess::executable());
    auto out = runAndCapture(words, 30s);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().text());
    return out.ok() ? out.value() : RunOutput{};
}

// update-keygen and publish-update against a running broker that serves its data folder's update.
TEST(BrokerOperations, PublishedUpdatesAreSignedAndServed) {
    TempDir dir;
    const auto key = (dir.path() / "key.pem").string();
    auto gen = brokerCommand({"update-keygen", "--key", key});
    ASSERT_EQ(gen.status.code, 0) << gen.output;
    // The public key is read as the text after the last colon of the keygen output, trimmed. It
    // must be 64 hex characters.
    const std::string publicHex = trim(gen.output.substr(gen.output.rfind(':') + 1));
    ASSERT_EQ(publicHex.size(), 64u) << gen.output;
    // Only owner read and write may be set on the private key; any group or other bit fails the
    // check.
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto again = brokerCommand({"update-keygen", "--key", key});
    // A second keygen on the same path exits 1 and leaves the key as it was, so the public hex
    // above stays valid.
    EXPECT_EQ(again.status.code, 1) << "an existing key is never overwritten";

    BrokerProcess broker(unlimitedBroker());
    ASSERT_TRUE(broker.start().ok());
    EXPECT_EQ(httpGet(broker.baseUrl() + "/api/v1/agent/update").status, 404);  // nothing published yet

    // A build of about 100 KB is published, large enough that the download is not a trivial single
    // short read.
    const std::string build = "a build\n" + std::string(100000, 'b');
    ASSERT_TRUE(writeFileAtomic(dir.path() / "velkor", build).ok());
    // publish-update writes into the running broker's data folder. The broker then serves the
    // release with no manifest flags and no restart.
    auto publish = [&](const std::string& version, const std::string& keyFile) {
        return brokerCommand({"publish-update", "--data", broker.dataDir().string(), "--file",
                              (dir.path() / "velkor").string(), "--version", version, "--key", keyFile, "--notes",
                              "notes " + version});
    };
    auto pub = publish("0.0.74", key);
    ASSERT_EQ(pub.status.code, 0) << pub.output;
    // The publish output repeats the signing key's public hex, which ties the release to the key
    // from keygen.
    EXPECT_NE(pub.output.find(publicHex), std::string::npos) << pub.output;
    auto j = httpGet(broker.baseUrl() + "/api/v1/agent/update").json();
    EXPECT_EQ(j["latest"], "0.0.74");
    EXPECT_EQ(j["notes"], "notes 0.0.74");
    EXPECT_EQ(j["sha256"], hexEncode(sha256(build)));
    EXPECT_EQ(j["url"], broker.baseUrl() + "/api/v1/agent/update/file");
    EXPECT_TRUE(verifyUpdateSignature(publicHex, "0.0.74", j["sha256"].get<std::string>(),
                                      j["signature"].get<std::string>())
                    .ok());
    // The same signature fails for another version, so the signature covers the version as well as
    // the digest.
    EXPECT_FALSE(verifyUpdateSignature(publicHex, "0.0.75", j["sha256"].get<std::string>(),
                                       j["signature"].get<std::string>())
                     .ok());
    EXPECT_EQ(httpGet(j["url"].get<std::string>()).body, build);

    // Publishing a second version under the same key replaces what the broker reports as latest.
    ASSERT_EQ(publish("0.0.75", key).status.code, 0);
    EXPECT_EQ(httpGet(broker.baseUrl() + "/api/v1/agent/update").json()["latest"], "0.0.75");

    ASSERT_TRUE(writeFileAtomic(dir.path() / "not-a-key.pem", "hello").ok());
    // A file that is not a key exits 1, and missing required flags exit 2. The check that follows
    // shows that neither failure changed the published release.
    EXPECT_EQ(publish("0.0.76", (dir.path() / "not-a-key.pem").string()).status.code, 1);
    EXPECT_EQ(brokerCommand({"publish-update", "--data", broker.dataDir().string(), "--version", "1"}).status.code, 2);
    EXPECT_EQ(httpGet(broker.baseUrl() + "/api/v1/agent/update").json()["latest"], "0.0.75");
}

TEST(BrokerOperations, RateLimitsPerAddressAndPerPair) {
    // Registration is limited to 4 per address, and session creation to 2 per viewer–agent pair.
    BrokerProcess broker(BrokerOptions{{}, {}, {"--register-rate", "4", "--session-rate", "2"}});
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    Identity agent = api.registerClient("agent", "rl:agent");
    Identity agent2 = api.registerClient("agent", "rl2:agent");
    Identity viewer = api.registerClient("viewer", "rl:viewer");
    Identity viewer2 = api.registerClient("viewer", "rl2:viewer");
    // The fifth registration from this address is refused with 429 and carries a Retry-After
    // header.
    auto limited = api.registerRaw("viewer", "rl3:viewer");
    EXPECT_EQ(limited.status, 429) << limited.body;
    EXPECT_FALSE(limited.headers["retry-after"].empty());

    EXPECT_EQ(api.createSessionRaw(viewer, agent.id).status, 200);
    EXPECT_EQ(api.createSessionRaw(viewer, agent.id).status, 200);
    // The third session for the same viewer and agent hits the per-pair limit.
    auto third = api.createSessionRaw(viewer, agent.id);
    EXPECT_EQ(third.status, 429) << third.body;
    // Other pairs are not affected.
    EXPECT_EQ(api.createSessionRaw(viewer, agent2.id).status, 200);
    EXPECT_EQ(api.createSessionRaw(viewer2, agent.id).status, 200);
}

TEST(BrokerOperations, PresenceLookupsAreLimitedPerAddressAfterABurstForARecentsGrid) {
    BrokerProcess broker(unlimitedBroker());
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    Identity agent = api.registerClient("agent", "presence:agent");
    // A viewer's recents grid of 200 entries is answered at once...
    int answered = 0;
    // 200 lookups of one existing id all succeed, so a recents grid of that size loads in one go.
    for (int i = 0; i < 200; ++i) answered += httpGet(api.url("/api/v1/client/" + agent.id)).status == 200;
    EXPECT_EQ(answered, 200);
    // ...but a scan of the ID space is not.
    int limited = 0;
    std::string retryAfter;
    // Another 100 lookups of ids that are not registered follow from the same address. Over half
    // must be refused with 429, and the last refusal's Retry-After is kept.
    for (int i = 0; i < 100; ++i) {
        auto r = httpGet(api.url("/api/v1/client/" + std::to_string(100000 + i)));
        if (r.status == 429) {
            ++limited;
            retryAfter = r.headers["retry-after"];
        }
    }
    EXPECT_GT(limited, 50);
    EXPECT_FALSE(retryAfter.empty());
}

TEST(BrokerOperations, AnAcceptedSessionWhoseViewerVanishedEndsAlthoughTheAgentKeepsPolling) {
    // The session idle timeout is 2 s, so the 15 s wait below leaves room for several expiry
    // checks.
    BrokerProcess broker(unlimitedBroker({"--session-idle-timeout", "2"}));
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    Identity agent = api.registerClient("agent", "idle:agent");
    Identity viewer = api.registerClient("viewer", "idle:viewer");
    const std::string sid = api.createSession(viewer, agent.id);
    ASSERT_EQ(api.action(sid, "accept", agent).status, 200);
    ASSERT_EQ(api.postSignal(sid, creds(agent), "answer", "{}").status, 200);
    // The agent goes on polling and posting; the viewer is gone.
    bool ended = eventually(
        [&] {
            // The agent keeps polling its signals on each probe. The session must still finish, so
            // agent activity alone does not keep it alive without the viewer.
            api.getSignals(sid, creds(agent), "after=0&limit=50");
            return api.sessionStatus(sid) == "finished";
        },
        15s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(api.getSession(sid).json()["session"]["reason"], "idle_timeout");
}

// True when `needle` occurs in any file under `dir` (binary contents included).
bool anyFileHolds(const std::filesystem::path& dir, const std::string& needle) {
    // Every regular file is read as raw bytes, so a secret stored in a binary database or log is
    // found too. Files that cannot be read are skipped.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        auto bytes = readFile(e.path().string());
        if (bytes.ok() && bytes->find(needle) != std::string::npos) return true;
    }
    return false;
}

TEST(BrokerOperations, SignalsOfAFinishedSessionLeaveEveryFileOfTheDataFolder) {
    BrokerProcess broker(unlimitedBroker());
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    Identity agent = api.registerClient("agent", "rest:agent");
    Identity viewer = api.registerClient("viewer", "rest:viewer");
    struct Case {
        const char* name;
        bool killAfterFinish;
    };
    for (const Case& c : {Case{"finished", false}, Case{"finished, then kill -9", true}}) {
        SCOPED_TRACE(c.name);
        // Random password and offer values per case mean a hit in the data folder can only come
        // from this case's signals.
        const std::string password = "pw-" + randomHex(12).value();
        const std::string offer = "v=0 sdp-" + randomHex(12).value();
        const std::string sid = api.createSession(viewer, agent.id);
        ASSERT_EQ(api.postSignal(sid, creds(viewer), "auth", R"({"password":")" + password + R"("})").status, 200);
        ASSERT_EQ(api.postSignal(sid, creds(viewer), "offer", offer).status, 200);
        // While the session is open its signals are kept (they must survive a restart).
        EXPECT_TRUE(eventually([&] { return anyFileHolds(broker.dataDir(), password); }, 5s));
        ASSERT_EQ(api.action(sid, "finish", viewer, R"({"reason":"closed_by_user"})").status, 200);
        if (c.killAfterFinish) {
            ::kill(broker.pid(), SIGKILL);
            broker.stop();
        } else {
            // In the normal case, one second gives the running broker time to finish removing the
            // signals from disk.
            std::this_thread::sleep_for(1s);
        }
        EXPECT_FALSE(anyFileHolds(broker.dataDir(), password));
        EXPECT_FALSE(anyFileHolds(broker.dataDir(), offer));
        if (c.killAfterFinish) {
            // Only the killed broker needs a restart, so the next case can run against it.
            ASSERT_TRUE(broker.start().ok());
        }
    }
}

TEST(BrokerOperations, AccessLogNamesCallersButNoSecrets) {
    BrokerOptions opts = unlimitedBroker();
    opts.turnSecret = "log-turn-secret";
    opts.turnUrls = {"turn:127.0.0.1:3478"};
    BrokerProcess broker(opts);
    ASSERT_TRUE(broker.start().ok());
    BrokerApi api(broker);
    Identity agent = api.registerClient("agent", "log:agent");
    Identity viewer = api.registerClient("viewer", "log:viewer");
    const std::string sid = api.createSession(viewer, agent.id);
    ASSERT_EQ(api.postSignal(sid, creds(viewer), "auth", R"({"password":"Pa55word!"})").status, 200);
    ASSERT_EQ(httpGet(api.url("/api/v1/turn"), creds(agent)).status, 200);
    // A token placed in the query string must not reach the log, while other query parameters such
    // as status=pending are logged.
    httpGet(api.url("/api/v1/sessions?agent_id=" + agent.id + "&status=pending&token=leaked-token"), creds(agent));
    ASSERT_EQ(api.heartbeat(agent).status, 200);

    std::string log;
    // The heartbeat is the last request made, so once it shows up in the access log, the lines for
    // the earlier requests are there too.
    ASSERT_TRUE(eventually([&] {
        log = broker.accessLog();
        return log.find("/api/v1/client/heartbeat") != std::string::npos;
    })) << log;
    EXPECT_NE(log.find("caller=" + agent.id), std::string::npos) << log;
    EXPECT_NE(log.find("status=pending"), std::string::npos) << log;
    // None of the client secrets, the signalled password, the TURN shared secret or the query
    // token may appear anywhere in the log.
    for (const std::string& secret : {agent.secret, viewer.secret, std::string("Pa55word!"), std::string("log-turn-secret"),
                                      std::string("leaked-token")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "secret in access log: " << secret;
    }
}

}  // namespace
}  // namespace velkor::test
