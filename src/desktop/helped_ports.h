#pragma once
// What the helped person's windows (incoming request, session banner) need from the agent
// runtime and from the window system. Plain C++: the Qt windows and the runtime adapter
// implement these; the tests use fakes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/runtime.h"
#include "broker/signal_messages.h"
#include "core/error.h"
#include "desktop/bridge_table.h"

namespace velkor {

class helpedAgent {
public:
    virtual ~helpedAgent() = default;
    virtual std::optional<profileInfo> getPendingProfile(const std::string& sid) = 0;
    virtual Result<std::string> getSessionViewer(const std::string& sid) = 0;
    virtual std::optional<profileInfo> fetchViewerProfile(const std::string& sid) = 0;
    virtual void acceptPending(const std::string& sid) = 0;
    virtual void rejectPending(const std::string& sid) = 0;
    // The sessions the broker still lists as waiting for this agent's answer.
    virtual Result<std::vector<std::string>> pendingSessions() = 0;
    virtual std::optional<acceptedSession> getLastAccepted() = 0;
    // Whether the runtime has what finishing at the broker needs (client, broker, ID, secret).
    virtual bool canFinish() = 0;
    // Tears the local session down (its answerer), then finishes it at the broker.
    virtual Status finishSession(const std::string& sid, const std::string& reason) = 0;
};

// The production adapter over the desktop's agent runtime.
std::shared_ptr<helpedAgent> runtimeHelpedAgent(std::shared_ptr<agentRuntime> runtime);

// One open window of the helped side; every member may be called from any thread.
class helpedWindow {
public:
    virtual ~helpedWindow() = default;
    // Evaluates script in the window's page.
    virtual void runScript(const std::string& script) = 0;
    // Banner only: placement and shape for the folded or unfolded state.
    virtual void setCollapsed(bool collapsed) = 0;
    // Closes the window (the window's onClosed follows).
    virtual void close() = 0;
};

enum class helpedWindowKind { incoming, banner };

struct helpedWindowRequest {
    helpedWindowKind kind = helpedWindowKind::incoming;
    std::string title;
    std::string folderPrefix;  // "velkor_incoming": the page goes into a fresh folder of this name
    std::string fileName;      // "incoming.html"
    std::string html;
    std::shared_ptr<bridgeRegistry> bindings;  // the functions bound into the page
    std::function<void()> onClosed;            // once, when the window is gone, however it went
};

// Creates, places and shows a window; answers once it is on screen or has failed.
using helpedWindowOpener = std::function<Result<std::shared_ptr<helpedWindow>>(helpedWindowRequest)>;

}  // namespace velkor
