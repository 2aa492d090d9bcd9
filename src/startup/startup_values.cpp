/*
 * Connects startup value resolution to the running process: the environment, secret unprotection,
 * the host name and the machine ID file. It resolves each value from the first non-empty source.
 * It can also rewrite a stored machine ID to its base form through updateConfig.
 */
#include "startup/startup_values.h"

#include <cstdlib>

#include "core/strings.h"
#include "startup/secrets.h"

namespace velkor {

startupSources systemStartupSources() {
    return {
        [](const char* name) {
            const char* v = std::getenv(name);
            return v ? std::string(v) : std::string();
        },
        [](std::string_view enc) { return unprotectSecret(enc); },
        [] { return hostName(); },
        [] { return loadOrCreateMachineID(); },
    };
}

// Everything before the first colon, or the whole ID when there is none. Example: "abc:2" gives
// "abc", and "abc" stays "abc".
std::string baseMachineIDOf(std::string_view machineID) {
    auto colon = machineID.find(':');
    return std::string(colon == std::string_view::npos ? machineID : machineID.substr(0, colon));
}

startupValues resolveStartupValues(const commandLine& cl, const appConfig& cfg, const startupSources& src) {
    startupValues v;
    v.brokerURL = cl.broker;
    v.cachedAgentID = trim(cfg.agentID);

    v.clientSecret = trim(cl.secret);
    if (v.clientSecret.empty()) v.clientSecret = trim(src.getenv("VELKOR_CLIENT_SECRET"));
    // The secret source order is the command line, then VELKOR_CLIENT_SECRET, then the stored
    // protected secret, which is tried only when an agent ID was cached.
    if (v.clientSecret.empty() && !v.cachedAgentID.empty() && !trim(cfg.secretEnc).empty()) {
        auto plain = src.unprotect(trim(cfg.secretEnc));
        if (plain.ok()) v.clientSecret = trim(*plain);
    }

    v.machineID = trim(cl.machineID);
    if (v.machineID.empty()) v.machineID = cfg.machineID;
    if (v.machineID.empty()) v.machineID = src.machineIDFromFile();

    v.name = cl.name;
    if (v.name.empty()) v.name = cfg.name;
    if (v.name.empty()) v.name = src.hostName();
    if (v.name.empty()) v.name = "VELKOR-AGENT";

    v.baseMachineID = baseMachineIDOf(v.machineID);
    return v;
}

// Returns whether the loaded record needed a rewrite, not whether the save succeeded; the update's
// own status is ignored.
bool rewriteStoredMachineID(const appConfig& loaded, const std::string& base) {
    if (loaded.machineID.empty() || loaded.machineID == base) return false;
    (void)updateConfig([&](appConfig& c) {
        // The file may have changed since it was read; only a differing non-empty ID is rewritten.
        if (!c.machineID.empty() && c.machineID != base) c.machineID = base;
    });
    return true;
}

}  // namespace velkor
