#pragma once
// The application side of the operator console: connecting to an agent (the session tab, its
// statuses and the stream start), the signalling bridge on the current runtime, the active
// session tab, and finishing sessions. Plain C++: what it needs of the application (state,
// log, the main page, the agent's identity) comes in as viewerConsolePorts.
//
// Every connect makes a new viewerRuntime the current one; an earlier connect still running
// completes with its own. Connects, finishes and the host peer run on the console's own
// tasks; destroying the console stops them (broker requests end within 100 ms).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/serial_executor.h"
#include "core/task_group.h"
#include "viewer/viewer_runtime.h"

namespace velkor {

struct agentIdentity {
    std::string id;
    std::string secret;
};

struct viewerConsolePorts {
    LogSink log;
    // Writes viewer_target, viewer_status, session_id, session_state and viewer_error at once.
    std::function<void(const std::string& target, const std::string& status, const std::string& sid,
                       const std::string& err)>
        setViewerStatus;
    // The state's viewer_target and session_id.
    std::function<std::string()> viewerTarget;
    std::function<std::string()> stateSessionID;
    std::function<void(const std::string& sid)> setStateSessionID;
    // Evaluates a script in the main page through the window's dispatch queue (in order).
    // Empty, or hasPage() false: there is no main page.
    std::function<void(const std::string& script)> evalPage;
    std::function<bool()> hasPage;
    std::function<void()> fireUpdate;
    std::function<void(const std::string& viewerID)> rememberViewerID;
    // An accepted connection: the agent goes first in the recents, then the refresh.
    std::function<void(const std::string& agentID)> addRecentAndRefresh;
    std::function<std::string()> codec;
    std::function<std::string()> brokerURL;
    // This machine's agent identity; nullopt when there is no agent runtime.
    std::function<std::optional<agentIdentity>()> agent;
};

// A complete JPEG of a session's host peer.
using FrameSink = std::function<void(const std::string& sid, std::string jpeg)>;

class viewerConsole {
public:
    viewerConsole(viewerConsolePorts ports, std::string baseMachineID);
    ~viewerConsole();
    viewerConsole(const viewerConsole&) = delete;
    viewerConsole& operator=(const viewerConsole&) = delete;

    // For tests: a shorter wait for the agent's answer.
    void setAcceptLimit(std::chrono::milliseconds limit) { acceptLimit_ = limit; }
    void setFrameSink(FrameSink sink);
    // Before the first connect.
    void setBaseMachineID(std::string base);

    // Returns at once; the connection is made on a task of its own. A blank ID does nothing.
    void connectTo(const std::string& agentID, const std::string& password);
    std::shared_ptr<viewerRuntime> current() const;

    // The bridge, on the current runtime (see signal_bridge.h). These wait on the broker.
    std::string webrtcTurn() const;
    std::string webrtcGetSignals(const std::string& sid, int64_t after, int64_t waitMS) const;
    std::string webrtcPostSignal(const std::string& sid, const std::string& type, const std::string& payload) const;
    // Posts "auth" {"password"} for the session; nothing without a runtime or a session ID.
    void sendAuth(const std::string& sid, const std::string& password) const;
    // Runs `work` on the console's one ordered worker: posts reach the broker in call order.
    void postInOrder(std::function<void()> work);

    void setActiveSession(const std::string& sid);
    std::string activeSessionID() const;
    // Both wait on the broker.
    void finishSpecificSession(const std::string& sid, const std::string& reason);
    void finishSession(const std::string& reason);
    // The input message to the host peer's control channel; nothing without a runtime.
    void sendInput(const std::string& text) const;

    // Waits until every connect, stream and finish task has ended (tests).
    void waitIdle(std::chrono::milliseconds limit);

private:
    void log(std::string_view line) const { logLine(ports_.log, line); }
    bool pageExists() const { return ports_.evalPage && (!ports_.hasPage || ports_.hasPage()); }
    void eval(const std::string& script) const;
    void setTabStatus(const std::string& sid, const std::string& text) const;
    void openTab(const std::string& agentID, const std::string& sid, bool authRequired) const;
    void runConnect(std::shared_ptr<viewerRuntime> rt, const std::string& agentID, const std::string& password);
    void startStream(std::shared_ptr<viewerRuntime> rt, const std::string& agentID, const std::string& sid);
    bool finishAt(const std::shared_ptr<viewerRuntime>& rt, const std::string& sid, const std::string& reason,
                  const char* startLine, const std::string& doneLine);

    const viewerConsolePorts ports_;
    std::chrono::milliseconds acceptLimit_ = kAcceptLimit;

    mutable std::mutex mu_;
    std::string baseMachineID_;
    std::shared_ptr<viewerRuntime> current_;
    std::string activeSessionID_;
    FrameSink frameSink_;

    // Last: their threads call back into the fields above.
    SerialExecutor posts_{"viewer-posts"};
    TaskGroup tasks_{"viewer"};
};

}  // namespace velkor
