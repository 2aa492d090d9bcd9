/*
 * Tests resolveStartupValues, which picks the client secret, agent ID, machine ID and name from
 * the command line, the stored configuration and injected lookups, along with the helpers
 * baseMachineIDOf and rewriteStoredMachineID. FakeSources supplies those lookups as lambdas that
 * count their calls, so each case checks both the chosen value and which fallbacks were actually
 * consulted. The last test works on real configuration files redirected into a temporary folder.
 */
#include "startup/resolve_values.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "system/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace velkor;

namespace {

struct FakeSources {
    std::string envSecret;
    bool unprotectFails = false;
    std::string host = "host-1";
    int hostAsked = 0, fileAsked = 0, unprotectAsked = 0;

    // The lambdas capture this, so the FakeSources must outlive the sources it returns; every
    // variable except VELKOR_CLIENT_SECRET reads as empty.
    startupSources make() {
        return {
            [this](const char* n) { return std::string(n) == "VELKOR_CLIENT_SECRET" ? envSecret : std::string(); },
            [this](std::string_view enc) -> Result<std::string> {
                ++unprotectAsked;
                if (unprotectFails) return Error("bad key");
                return " plain:" + std::string(enc) + " ";
            },
            [this] {
                ++hostAsked;
                return host;
            },
            [this] {
                ++fileAsked;
                return std::string("file-id");
            },
        };
    }
};

}  // namespace

TEST(StartupValues, SecretPrefersFlagThenEnvironmentThenStoredSecretWithAgentID) {
    appConfig cfg;
    // Padding checks trimming: cachedAgentID must come back as "111111", and the third case's
    // "plain:ENC" requires " ENC " to be trimmed before unprotect and the padded answer to be
    // trimmed after it.
    cfg.agentID = " 111111 ";
    cfg.secretEnc = " ENC ";
    struct {
        std::string flag, env;
        bool storedAgent, unprotectFails;
        std::string want;
        int unprotectCalls;
    } cases[] = {
        {" f ", "e", true, false, "f", 0},
        {"  ", " e ", true, false, "e", 0},
        {"", "", true, false, "plain:ENC", 1},
        {"", "", false, false, "", 0},  // secret_enc only counts with a stored agent_id
        {"", "", true, true, "", 1},    // a failed unprotect leaves the secret empty
    };
    // In the second case a flag of only spaces counts as absent, so the environment's " e " wins
    // after trimming.
    for (const auto& c : cases) {
        FakeSources src{c.env, c.unprotectFails};
        commandLine cl;
        cl.secret = c.flag;
        appConfig conf = cfg;
        // An empty agent ID disables the stored secret, so unprotect must not even be called.
        if (!c.storedAgent) conf.agentID = "";
        auto v = resolveStartupValues(cl, conf, src.make());
        EXPECT_EQ(v.clientSecret, c.want) << c.flag << "/" << c.env;
        EXPECT_EQ(src.unprotectAsked, c.unprotectCalls);
        EXPECT_EQ(v.cachedAgentID, c.storedAgent ? "111111" : "");
    }
}

TEST(StartupValues, MachineIDAndNameFallBackInOrder) {
    struct {
        std::string flagID, storedID;
        std::string wantID, wantBase;
        int fileCalls;
    } ids[] = {
        {" abc:agent ", "zzz", "abc:agent", "abc", 0},
        {"", "m:viewer", "m:viewer", "m", 0},
        {"", "", "file-id", "file-id", 1},
    };
    // The base is the text before the first colon; "file-id" has none, so it is its own base, and
    // the file lookup runs only when the flag and the stored ID are both empty.
    for (const auto& c : ids) {
        FakeSources src;
        commandLine cl;
        cl.machineID = c.flagID;
        appConfig cfg;
        cfg.machineID = c.storedID;
        auto v = resolveStartupValues(cl, cfg, src.make());
        EXPECT_EQ(v.machineID, c.wantID);
        EXPECT_EQ(v.baseMachineID, c.wantBase);
        EXPECT_EQ(src.fileAsked, c.fileCalls);
    }
    struct {
        std::string flagName, storedName, host, want;
        int hostCalls;
    } names[] = {
        {" Flag ", "stored", "h", " Flag ", 0},  // -name is taken untrimmed
        {"", "stored", "h", "stored", 0},
        {"", "", "h", "h", 1},
        {"", "", "", "VELKOR-AGENT", 1},
    };
    // The host is asked only when the flag and stored name are empty; an empty host still costs
    // one call and gives way to "VELKOR-AGENT".
    for (const auto& c : names) {
        FakeSources src;
        src.host = c.host;
        commandLine cl;
        cl.name = c.flagName;
        appConfig cfg;
        cfg.name = c.storedName;
        auto v = resolveStartupValues(cl, cfg, src.make());
        EXPECT_EQ(v.name, c.want);
        EXPECT_EQ(src.hostAsked, c.hostCalls);
    }
    EXPECT_EQ(baseMachineIDOf("a:b:c"), "a");
    EXPECT_EQ(baseMachineIDOf(":x"), "");
}

TEST(StartupValues, StoredMachineIDIsCutBackToTheBaseID) {
    velkor::test::TempDir tmp;
    // Declared after tmp, so it is destroyed first and the variables are restored before the
    // folder is removed.
    velkor::testing::ScopedEnv env;
    velkor::testing::isolateUserFolders(env, tmp.path());
    ASSERT_TRUE(updateConfig([](appConfig& c) {
                    c.machineID = "abc:viewer";
                    c.name = "Viewer";
                }).ok());
    auto cfg = loadConfig().value();
    // True after rewriting "abc:viewer" to "abc" with the name kept; false once the stored ID
    // already equals the base, and false for an empty config.
    EXPECT_TRUE(rewriteStoredMachineID(cfg, "abc"));
    EXPECT_EQ(loadConfig()->machineID, "abc");
    EXPECT_EQ(loadConfig()->name, "Viewer");
    EXPECT_FALSE(rewriteStoredMachineID(loadConfig().value(), "abc"));
    appConfig empty;
    EXPECT_FALSE(rewriteStoredMachineID(empty, "abc"));
}
