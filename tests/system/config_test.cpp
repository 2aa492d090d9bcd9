/*
 * Tests the agent's JSON config store: the exact encoding and decoding of appConfig, loading and
 * read-modify-write updates of config.json, secret persistence, machine ID creation, folder choice
 * from environment variables, identity reset and update atomicity under concurrent writers. Before
 * each test the fixture points the user folders into a fresh TempDir through isolateUserFolders,
 * so dir() names the folder the code under test writes to and the real home is never touched. The
 * helpers read config.json back either as raw text or as its ordered list of top-level keys. Tests
 * use the key list to check which keys were written and in what order.
 */
#include "system/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "core/process.h"
#include "core/strings.h"
#include "system/paths.h"
#include "system/secrets.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace velkor;
using velkor::testing::ScopedEnv;
using velkor::test::TempDir;

namespace {

class ConfigTest : public ::testing::Test {
protected:
    // Runs before every test, so each test starts with its user folders inside its own new
    // TempDir.
    void SetUp() override { velkor::testing::isolateUserFolders(env, tmp.path()); }
    std::filesystem::path dir() const { return tmp.path() / "appdata" / "velkor-agent"; }
    // A missing file gives the literal "<missing>", so text comparisons fail visibly and fileKeys
    // throws when it tries to parse it.
    std::string fileText() const { return readFile(dir() / "config.json").valueOr("<missing>"); }
    // Parses with ordered_json, so items() yields keys in file order instead of sorted order.
    std::vector<std::string> fileKeys() const {
        std::vector<std::string> keys;
        auto j = nlohmann::ordered_json::parse(fileText());
        for (auto& [k, v] : j.items()) keys.push_back(k);
        return keys;
    }
    void writeConfigText(const std::string& text) { ASSERT_TRUE(writeFileAtomic(dir() / "config.json", text).ok()); }

    // tmp is declared before env, so env is destroyed first and the folder is removed last.
    TempDir tmp;
    ScopedEnv env;
};

}  // namespace

TEST(ConfigEncoding, FullRecordKeepsKeyOrderAndTwoBlankIndent) {
    // Aggregate initialization fills fields in declaration order, and the expected text shows the
    // encoder writing them in that same order, one per line with a two-space indent and no
    // trailing newline.
    appConfig c{"b", "n", "m", "a", "s", "si", "u", "v", "vs", "vsi", "ca", "ph", "ps", "co", true,
                "f", "l", "mi", "ni", "av"};
    EXPECT_EQ(encodeConfig(c),
              "{\n"
              "  \"broker\": \"b\",\n  \"name\": \"n\",\n  \"machine_id\": \"m\",\n  \"agent_id\": \"a\",\n"
              "  \"secret_enc\": \"s\",\n  \"secret_issued_at\": \"si\",\n  \"updated_at\": \"u\",\n"
              "  \"viewer_id\": \"v\",\n  \"viewer_secret_enc\": \"vs\",\n  \"viewer_secret_issued_at\": \"vsi\",\n"
              "  \"close_action\": \"ca\",\n  \"password_hash\": \"ph\",\n  \"password_salt\": \"ps\",\n"
              "  \"codec\": \"co\",\n  \"debug_logs\": true,\n  \"profile_first_name\": \"f\",\n"
              "  \"profile_last_name\": \"l\",\n  \"profile_middle_name\": \"mi\",\n  \"profile_nickname\": \"ni\",\n"
              "  \"profile_avatar\": \"av\"\n"
              "}");
    // The round trip shows that decode reverses encode for every field, the bool included.
    auto back = decodeConfig(encodeConfig(c));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);
}

TEST(ConfigEncoding, EmptyRecordWritesOnlyTheKeysNeverOmitted) {
    // With default values only these five keys appear, even as empty strings, while empty optional
    // fields and a false debug_logs are left out.
    EXPECT_EQ(encodeConfig(appConfig{}),
              "{\n  \"broker\": \"\",\n  \"name\": \"\",\n  \"machine_id\": \"\",\n  \"agent_id\": \"\",\n"
              "  \"secret_enc\": \"\"\n}");
}

TEST(ConfigEncoding, DecodeIgnoresUnknownKeysAndRejectsWrongKinds) {
    // The unknown key "extra" with an object value is skipped, and a null viewer_id decodes as an
    // empty string, not as an error.
    auto ok = decodeConfig(R"({"name":"x","extra":{"a":1},"debug_logs":true,"viewer_id":null})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->name, "x");
    EXPECT_TRUE(ok->debugLogs);
    EXPECT_EQ(ok->viewerID, "");

    // A wrongly typed value, a non-object top level, truncated JSON, empty input and non-JSON text
    // must each fail.
    for (const char* bad : {R"({"name":5})", R"({"debug_logs":"yes"})", "[1,2]", "{\"name\":", "", "garbage"}) {
        EXPECT_FALSE(decodeConfig(bad).ok()) << bad;
    }
}

TEST_F(ConfigTest, MissingFileFailsToLoadAndUpdateCreatesMinimalFile) {
    // With no config.json, loading is an error and does not return defaults.
    EXPECT_FALSE(loadConfig().ok());
    // The update starts from a default record, so only the five always-written keys, updated_at
    // and the changed codec appear.
    ASSERT_TRUE(updateConfig([](appConfig& c) { c.codec = "h264"; }).ok());
    EXPECT_EQ(fileKeys(), (std::vector<std::string>{"broker", "name", "machine_id", "agent_id", "secret_enc",
                                                    "updated_at", "codec"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir() / "config.json").c_str(), &st), 0);
    // The file is created readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->codec, "h264");
    // updateConfig stamps updatedAt with a UTC timestamp ending in Z.
    EXPECT_TRUE(endsWith(cfg->updatedAt, "Z")) << cfg->updatedAt;
}

TEST_F(ConfigTest, SyntaxErrorFileIsReplacedByNextUpdate) {
    std::filesystem::create_directories(dir());
    // Unparseable content is written directly, so the next update has to discard it instead of
    // failing.
    writeConfigText("{\"name\": \"old\", broken");
    EXPECT_FALSE(loadConfig().ok());
    ASSERT_TRUE(updateConfig([](appConfig& c) { c.closeAction = "tray"; }).ok());
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->closeAction, "tray");
    // The name in the broken file is not recovered, because the update started from defaults.
    EXPECT_EQ(cfg->name, "");
}

TEST_F(ConfigTest, SaveWritesEmptyNameButLeavesOutEmptyViewerAndDropsUnknownKeys) {
    std::filesystem::create_directories(dir());
    writeConfigText(R"({"name":"n","viewer_id":"v","unknown":"x"})");
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.ok());
    // The emptied name is still written because name is always written, but the emptied viewer_id
    // is omitted, and the unknown key is gone because decoding dropped it.
    cfg->name = "";
    cfg->viewerID = "";
    ASSERT_TRUE(saveConfig(*cfg).ok());
    // saveConfig stamps updatedAt on the record passed in, not only in the file.
    EXPECT_FALSE(cfg->updatedAt.empty());
    EXPECT_EQ(fileKeys(),
              (std::vector<std::string>{"broker", "name", "machine_id", "agent_id", "secret_enc", "updated_at"}));
}

TEST_F(ConfigTest, PersistAgentSecretKeepsStoredSecretAndIssueTimeWhenNewOnesAreEmpty) {
    // The secret is stored encrypted, and loading gives back the ciphertext, which unprotectSecret
    // turns back into the original text.
    ASSERT_TRUE(persistAgentSecret("https://b1", "n1", "m1", "111111", "s3cret", "2026-01-01T00:00:00Z").ok());
    auto first = loadConfig();
    ASSERT_TRUE(first.ok());
    EXPECT_NE(first->secretEnc, "");
    EXPECT_NE(first->secretEnc, "s3cret");  // never in clear
    EXPECT_EQ(unprotectSecret(first->secretEnc).valueOr(""), "s3cret");
    EXPECT_EQ(first->secretIssuedAt, "2026-01-01T00:00:00Z");

    // An empty secret and an empty issue time keep the stored ones, but every other field is
    // overwritten, even with an empty name.
    ASSERT_TRUE(persistAgentSecret("https://b2", "", "m2", "222222", "", "").ok());
    auto second = loadConfig();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->broker, "https://b2");
    EXPECT_EQ(second->name, "");  // set also when empty
    EXPECT_EQ(second->machineID, "m2");
    EXPECT_EQ(second->agentID, "222222");
    EXPECT_EQ(second->secretEnc, first->secretEnc);
    EXPECT_EQ(second->secretIssuedAt, "2026-01-01T00:00:00Z");
}

TEST_F(ConfigTest, PersistViewerSecretOverwritesIdentityFieldsWithViewerValues) {
    ASSERT_TRUE(persistAgentSecret("https://b", "desk", "abc", "111111", "as", "t1").ok());
    // A viewer secret replaces name and machine ID with the viewer's, sets the viewer ID, secret
    // and issue time, and keeps the agent ID and agent secret from the earlier call.
    ASSERT_TRUE(persistViewerSecret("https://b", "Viewer", "abc:viewer", "222222", "vs", "t2").ok());
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->name, "Viewer");
    EXPECT_EQ(cfg->machineID, "abc:viewer");
    EXPECT_EQ(cfg->agentID, "111111");
    EXPECT_EQ(cfg->viewerID, "222222");
    EXPECT_EQ(unprotectSecret(cfg->viewerSecretEnc).valueOr(""), "vs");
    EXPECT_EQ(unprotectSecret(cfg->secretEnc).valueOr(""), "as");
    EXPECT_EQ(cfg->viewerSecretIssuedAt, "t2");
}

TEST_F(ConfigTest, MachineIdIsTrimmedRegeneratedWhenBlankAndFallsBackWithoutWriting) {
    std::filesystem::create_directories(dir());
    auto idFile = dir() / "machine_id";
    // Spaces and newlines around the ID are trimmed when the file is read.
    ASSERT_TRUE(writeFileAtomic(idFile, "  abc123 \n\n").ok());
    EXPECT_EQ(loadOrCreateMachineID(), "abc123");

    // An empty or whitespace-only file counts as missing: a new ID of 32 lowercase hex digits is
    // generated and written back with a trailing newline.
    for (const char* blank : {"", " \n\t "}) {
        ASSERT_TRUE(writeFileAtomic(idFile, blank).ok());
        std::string id = loadOrCreateMachineID();
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(readFile(idFile).valueOr(""), id + "\n");
        EXPECT_EQ(loadOrCreateMachineID(), id);  // stable afterwards
    }

    std::filesystem::remove(idFile);
    // The injected random source takes a byte count, and when it fails the ID falls back to a hash
    // of the host name and platform, and no file is created.
    auto failing = [](size_t) -> Result<std::string> { return Error("random source down"); };
    std::string fallback = loadOrCreateMachineID(failing);
    EXPECT_EQ(fallback, hexEncode(sha256(hostName() + "|linux|amd64")));
    EXPECT_FALSE(std::filesystem::exists(idFile));
    // An empty host name is replaced with unknown-host before hashing.
    EXPECT_EQ(machineIDFallback(""), hexEncode(sha256("unknown-host|linux|amd64")));
}

TEST_F(ConfigTest, FolderRuleFollowsAppDataThenXdgThenHomeThenCurrentDir) {
    auto root = tmp.path();
    struct Case {
        const char* appData;
        const char* xdg;
        const char* home;
        std::filesystem::path want;
    } cases[] = {
        {"A", "X", "H", root / "A" / "velkor-agent"},
        {nullptr, "X", "H", root / "X" / "velkor-agent"},
        {"", "", "H", root / "H" / ".config" / "velkor-agent"},
        {nullptr, nullptr, nullptr, std::filesystem::path(".") / "velkor-agent"},
    };
    // The last case resolves relative to the current directory, so the test moves into root and
    // restores the old directory afterwards.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(root);
    for (const auto& c : cases) {
        // nullptr unsets the variable, an empty string sets it to empty, and any other value
        // becomes a folder under root.
        auto setOrUnset = [&](const char* name, const char* v) {
            // An empty value stays empty instead of becoming root itself, so the third case shows
            // that an empty APPDATA or XDG_CONFIG_HOME is skipped like an unset one.
            if (v) env.set(name, *v ? (root / v).string() : std::string());
            else env.unset(name);
        };
        setOrUnset("APPDATA", c.appData);
        setOrUnset("XDG_CONFIG_HOME", c.xdg);
        setOrUnset("HOME", c.home);
        EXPECT_EQ(configDir(), c.want);
        // configDir also creates the folder it returns, which is checked for every case.
        EXPECT_TRUE(std::filesystem::is_directory(c.want)) << c.want;
        EXPECT_EQ(configPath(), c.want / "config.json");
    }
    // The loop uses only EXPECT checks, so this line is always reached and the working directory
    // is always restored.
    std::filesystem::current_path(cwd);
}

TEST_F(ConfigTest, ResetDeletesAppDataFilesOrOnlyTheConfigWhenAppDataIsUnset) {
    std::filesystem::create_directories(dir());
    for (const char* f : {"config.json", "machine_id", "secret.dat", "addressbook.json"}) {
        ASSERT_TRUE(writeFileAtomic(dir() / f, "x").ok());
    }
    // Reset removes the config, machine ID and secret files but keeps other files such as the
    // address book.
    ASSERT_TRUE(resetLocalIdentity().ok());
    for (const char* f : {"config.json", "machine_id", "secret.dat"}) EXPECT_FALSE(std::filesystem::exists(dir() / f));
    EXPECT_TRUE(std::filesystem::exists(dir() / "addressbook.json"));
    // A second reset, with nothing left to delete, still succeeds.
    ASSERT_TRUE(resetLocalIdentity().ok());  // nothing left to delete: still fine

    // With APPDATA unset the folder falls back to the XDG config location, and there reset removes
    // only config.json and leaves machine_id.
    env.unset("APPDATA");
    auto xdgDir = tmp.path() / "xdgconfig" / "velkor-agent";
    ASSERT_TRUE(updateConfig([](appConfig& c) { c.name = "x"; }).ok());
    ASSERT_TRUE(writeFileAtomic(xdgDir / "machine_id", "id\n").ok());
    ASSERT_TRUE(resetLocalIdentity().ok());
    EXPECT_FALSE(std::filesystem::exists(xdgDir / "config.json"));
    EXPECT_TRUE(std::filesystem::exists(xdgDir / "machine_id"));
}

// Every update appends one character; a lost update shows as a short string.
TEST_F(ConfigTest, ConcurrentUpdatesFromThreadsAndProcessesLoseNothing) {
    // Expected final length: 4 * 25 + 2 * 40 = 180 characters.
    constexpr int kThreads = 4, kPerThread = 25, kPerProcess = 40;
    std::vector<ChildProcess> children;
    for (int p = 0; p < 2; ++p) {
        ProcessOptions opts;
        // The children get this process's APPDATA and XDG_DATA_HOME, so they write the same
        // config.json and use the same data folder.
        opts.env["APPDATA"] = (tmp.path() / "appdata").string();
        opts.env["XDG_DATA_HOME"] = (tmp.path() / "data").string();
        // Each child appends its own mark, p or q, kPerProcess times.
        auto child = ChildProcess::start({CONFIG_WRITER_PATH, std::to_string(kPerProcess), p == 0 ? "p" : "q"}, opts);
        ASSERT_TRUE(child.ok()) << child.error().text();
        children.push_back(std::move(*child));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Only thread 0 sets codec, so the final codec confirms that its writes were not
                // overwritten by stale records from other writers.
                ASSERT_TRUE(updateConfig([t](appConfig& c) {
                                c.profileNickname += static_cast<char>('a' + t);
                                if (t == 0) c.codec = "h264";
                            }).ok());
            }
        });
    }
    for (auto& th : threads) th.join();
    // The children are waited on only after the threads finish, so both kinds of writer overlap in
    // time.
    for (auto& c : children) EXPECT_TRUE(c.wait().success());

    auto cfg = loadConfig();
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->profileNickname.size(), size_t(kThreads * kPerThread + 2 * kPerProcess));
    // Each process's mark must appear exactly kPerProcess times, so no single writer's updates
    // were lost.
    EXPECT_EQ(std::count(cfg->profileNickname.begin(), cfg->profileNickname.end(), 'p'), kPerProcess);
    EXPECT_EQ(std::count(cfg->profileNickname.begin(), cfg->profileNickname.end(), 'q'), kPerProcess);
    EXPECT_EQ(cfg->codec, "h264");
}
