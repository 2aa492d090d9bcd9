#pragma once
// The desktop agent: registers the machine with the broker (recovering when the broker forgot
// the stored identity), keeps it online with heartbeats, watches for pending sessions, tells
// operators that a password is required, accepts by password or asks the local user, and runs
// each accepted session on a task of its own.
//
//   auto rt = agentRuntime::create(opts);   // callbacks are plain functions
//   rt->setPassword(storedHash, storedSalt);
//   auto id = rt->start();                  // heartbeat and pending tasks now run
//   ...
//   rt->stop();                             // ends those two tasks; sessions keep running
//
// Tasks hold a reference to the runtime, so it lives until the last of them ends. Callbacks
// are called with none of the runtime's locks held. Lock order where two are held together:
// muActive_ before muPass_.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "agent/agent_session.h"
#include "agent/agent_context.h"
#include "agent/answerer_args.h"
#include "agent/auth_throttle.h"
#include "broker/http_client.h"
#include "broker/signal_messages.h"
#include "core/error.h"
#include "core/log.h"
#include "core/task_group.h"

namespace velkor {

// Runs one accepted session until it ends; `statusf` reports its connection progress.
using agentSessionRunner = std::function<Status(std::stop_token stop, const answererArgs& args, const LogSink& logf,
                                                const StatusSink& statusf)>;

// The production session (the WebRTC answerer) on `context`; without one, on a context of its
// own (the default display), which lives as long as the runner.
agentSessionRunner webrtcSessionRunner(std::shared_ptr<const AgentContext> context = nullptr);

struct agentRuntimeOptions {
    std::shared_ptr<const HttpClient> http;  // 30-second limit per request
    std::string brokerURL;
    std::string name;
    std::string machineID;     // the base machine ID followed by ":agent"
    std::string clientSecret;  // cached; may be empty
    std::string agentID;       // cached; may be empty

    LogSink logf;
    std::function<void(const std::string& agentID, const std::string& secret, const std::string& issuedAt)> onSecret;
    std::function<void(const std::string& status, const std::string& errText)> onStatus;
    std::function<void(const std::string& sid, const std::string& viewerID)> promptIncoming;

    agentSessionRunner runSession = webrtcSessionRunner();
    // Run once on a task of its own when start() succeeds, so the first session starts sooner
    // (the desktop passes warmUpSessionStack). It must not refer to the runtime.
    std::function<void()> warmUp;
    std::chrono::milliseconds heartbeatEvery{30000};
    std::chrono::milliseconds pendingEvery{1000};
    authLimits auth;
};

struct acceptedSession {
    std::string sid;
    std::string viewerID;
    profileInfo profile;
};

class agentRuntime : public std::enable_shared_from_this<agentRuntime> {
public:
    static std::shared_ptr<agentRuntime> create(agentRuntimeOptions opts);
    ~agentRuntime();
    agentRuntime(const agentRuntime&) = delete;
    agentRuntime& operator=(const agentRuntime&) = delete;

    // Registers (or checks the cached identity), then starts the heartbeat and pending tasks.
    // Answers the agent ID. Call once.
    Result<std::string> start();
    // Ends the heartbeat and pending tasks (each only if started) and joins them; a request in
    // flight is cancelled. Running sessions are not touched. Answers false when a task took
    // longer than its grace period (it was reported and still waited for).
    bool stop();

    // Reports a status; "online" while a session is active becomes "adm_connecting" or
    // "adm_connected".
    void setStatus(std::string_view status, const std::string& err = {});
    std::string lastStatus() const;
    bool hasActiveSessions() const;
    std::string agentID() const;
    std::string clientSecret() const;
    // The broker this runtime talks to and its HTTP client (the viewer's recents refresh uses both).
    const std::string& brokerURL() const { return opts_.brokerURL; }
    std::shared_ptr<const HttpClient> httpClient() const { return opts_.http; }

    // The session's viewer, from the broker (trimmed).
    Result<std::string> getSessionViewer(const std::string& sid);
    void ensurePendingProfile(const std::string& sid);
    std::optional<profileInfo> fetchViewerProfile(const std::string& sid);
    std::optional<profileInfo> getPendingProfile(const std::string& sid) const;
    void clearPendingProfile(const std::string& sid);

    // Accepts a session (pending or not) at the broker and runs it; a second call for a
    // session that is already active does nothing.
    void acceptPending(const std::string& sid);
    // Rejects a pending session at the broker, on the caller's thread.
    void rejectPending(const std::string& sid);
    void recordAccepted(const std::string& sid, const std::string& viewerID, const profileInfo& profile);
    std::optional<acceptedSession> getLastAccepted() const;
    // Accepts the session when one of its first "auth" signals carries the access password.
    bool tryAutoAcceptWithPassword(const std::string& sid);

    void setPassword(const std::string& hash, const std::string& salt);
    std::string getPasswordHash() const;
    std::string getPasswordSalt() const;

    // Asks every running session task to stop and joins them; answers whether all ended within
    // `wait` (later ones are reported and still waited for). For process exit and tests.
    bool stopSessions(std::chrono::milliseconds wait);
    // Session tasks that have not ended yet.
    size_t runningSessionTasks() const;

private:
    explicit agentRuntime(agentRuntimeOptions opts);

    void log(const std::string& line) const;
    Status heartbeat();
    void heartbeatLoop(std::stop_token st);
    void pendingLoop(std::stop_token st);
    void pendingTick(const std::stop_token& st);
    void runSessionTask(std::stop_token st, const std::string& sid, const std::string& viewerID);
    std::pair<std::string, std::string> credentials() const;

    const agentRuntimeOptions opts_;

    // Identity: written by start() before the tasks exist, read by everyone.
    mutable std::mutex idMu_;
    std::string agentID_;
    std::string clientSecret_;

    std::mutex tasksMu_;
    bool loopsStarted_ = false;

    mutable std::mutex muActive_;
    std::set<std::string> active_;
    std::map<std::string, std::string> pending_;
    std::set<std::string> authNotified_;

    mutable std::mutex muProfiles_;
    std::map<std::string, profileInfo> pendingProfiles_;
    std::set<std::string> profileFetched_;

    mutable std::mutex lastAcceptedMu_;
    std::optional<acceptedSession> lastAccepted_;

    mutable std::shared_mutex muPass_;
    std::string passwordHash_;
    std::string passwordSalt_;

    mutable std::mutex statusMu_;
    std::string lastStatus_;

    authThrottle throttle_;

    // The heartbeat, pending and warm-up tasks; the session tasks. Declared last: destroyed first.
    TaskGroup loops_;
    TaskGroup sessions_;
};

}  // namespace velkor
