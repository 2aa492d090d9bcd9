#include "agent/desktop_agent.h"

#include "agent/access_password.h"
#include "agent/answerer.h"
#include "core/strings.h"
#include "system/config.h"

namespace velkor {

std::shared_ptr<agentRuntime> createDesktopAgentRuntime(const startupValues& values, desktopAgentCallbacks callbacks,
                                                        const std::function<void(agentRuntimeOptions&)>& tune) {
    agentRuntimeOptions o;
    o.http = std::make_shared<const HttpClient>(std::chrono::seconds(30));
    o.brokerURL = values.brokerURL;
    o.name = values.name;
    o.machineID = values.baseMachineID + ":agent";
    o.clientSecret = values.clientSecret;
    o.agentID = values.cachedAgentID;
    o.logf = callbacks.logf;
    o.onStatus = std::move(callbacks.onStatus);
    o.promptIncoming = std::move(callbacks.promptIncoming);
    // The configuration keeps the base machine ID, without ":agent".
    o.onSecret = [broker = values.brokerURL, name = values.name, base = values.baseMachineID,
                  logf = callbacks.logf](const std::string& agentID, const std::string& secret,
                                         const std::string& issuedAt) {
        if (auto st = persistAgentSecret(broker, name, base, agentID, secret, issuedAt); !st.ok()) {
            logLine(logf, "agent: save secret error: " + st.error().text());
        }
    };
    o.warmUp = warmUpSessionStack;
    if (tune) tune(o);
    auto runtime = agentRuntime::create(std::move(o));
    if (auto cfg = loadConfig(); cfg.ok() && !trim(cfg->passwordHash).empty()) {
        runtime->setPassword(trim(cfg->passwordHash), trim(cfg->passwordSalt));
    }
    return runtime;
}

Status storeAccessPassword(const std::string& password, agentRuntime* runtime) {
    const std::string pwd = trim(password);
    std::string hash, salt;
    if (!pwd.empty()) {
        auto s = generatePasswordSalt();
        if (!s.ok()) return wrap("set access password", s.error());
        salt = *s;
        hash = derivePasswordHash(pwd, salt);
    }
    if (auto st = updateConfig([&](appConfig& c) {
            c.passwordHash = hash;
            c.passwordSalt = salt;
        });
        !st.ok()) {
        return wrap("set access password", st.error());
    }
    if (runtime) runtime->setPassword(hash, salt);
    return {};
}

}  // namespace velkor
