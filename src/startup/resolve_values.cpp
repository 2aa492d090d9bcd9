/*
 * Builds the startup values by taking, for each one, the first non-empty source in a fixed order,
 * then derives the base machine ID from the machine ID chosen.
 */
#include "startup/resolve_values.h"

#include "core/strings.h"

namespace velkor {

startupValues resolveStartupValues(const commandLine& cl, const appConfig& cfg, const startupSources& src) {
    startupValues v;
    v.brokerURL = cl.broker;
    v.cachedAgentID = trim(cfg.agentID);

    v.clientSecret = trim(cl.secret);
    if (v.clientSecret.empty()) v.clientSecret = trim(src.getenv("VELKOR_CLIENT_SECRET"));
    // The stored protected secret is tried only when a cached agent ID exists, and a failed
    // unprotect leaves the secret empty.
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

}  // namespace velkor
