#pragma once
// How the desktop puts its agent runtime together from the entry's start-up values: a
// 30-second HTTP client, the machine ID with ":agent", new secrets persisted under the base
// machine ID, the stored access password applied before start.
#include <memory>

#include "agent/runtime.h"
#include "system/startup_values.h"

namespace velkor {

struct desktopAgentCallbacks {
    LogSink logf;
    std::function<void(const std::string& status, const std::string& errText)> onStatus;
    std::function<void(const std::string& sid, const std::string& viewerID)> promptIncoming;
};

// `tune` may adjust the options (intervals, limits, session runner) before the runtime is made.
std::shared_ptr<agentRuntime> createDesktopAgentRuntime(const startupValues& values, desktopAgentCallbacks callbacks,
                                                        const std::function<void(agentRuntimeOptions&)>& tune = {});

// Sets a new access password: a new salt, the trimmed password hashed, both stored in one
// configuration update and handed to the runtime (when given). An empty password clears it.
Status storeAccessPassword(const std::string& password, agentRuntime* runtime);

}  // namespace velkor
