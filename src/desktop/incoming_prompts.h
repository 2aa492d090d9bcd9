#pragma once
// Requests that need the local user's answer: queued, shown one at a time in a window of their
// own (or handed to the main page when that window cannot be made), answered with accept or
// reject. While a request is on screen its operator's ID and profile are looked up again in
// the background, and a request the broker no longer lists (the operator gave up, or it
// expired) closes its window without an answer.
//
//   incomingPrompts in(deps);
//   in.promptIncoming(sid, viewerID);   // from the agent runtime's pending task
//   in.acceptPending(sid);              // the window's button, or the main page's dialog
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/task_group.h"
#include "desktop/helped_ports.h"

namespace velkor {

struct incomingRequest {
    std::string Sid;
    std::string ViewerID;
    profileInfo Profile;
    std::chrono::system_clock::time_point CreatedAt;
};

struct incomingTimings {
    std::chrono::milliseconds refreshEvery{500};
    int refreshPasses = 20;
    std::chrono::milliseconds fallbackEvery{100};
    int fallbackTries = 50;
    std::chrono::milliseconds withdrawnEvery{2000};
};

struct incomingDeps {
    std::shared_ptr<helpedAgent> agent;  // may be empty: accept and reject then do nothing
    helpedWindowOpener openWindow;       // empty: every request goes to the main page
    std::string pageTemplate;            // the assembled request page with its placeholders
    LogSink log;
    std::function<bool()> mainWindowExists;
    std::function<void(const std::string& requestJSON)> showInMainPage;  // window.velkorIncomingRequest
    // The banner's side of an answer: the accepted operator, and a rejected session.
    std::function<void(const std::string& sid, const std::string& viewerID, const profileInfo& p)> onAccepted;
    std::function<void(const std::string& sid)> onRejected;
    incomingTimings timings;
};

class incomingPrompts {
public:
    explicit incomingPrompts(incomingDeps deps);
    ~incomingPrompts();  // stops and joins the background tasks
    incomingPrompts(const incomingPrompts&) = delete;
    incomingPrompts& operator=(const incomingPrompts&) = delete;

    void promptIncoming(const std::string& sid, const std::string& viewerID);
    void acceptPending(const std::string& sid);
    void rejectPending(const std::string& sid);

    std::optional<incomingRequest> active() const;
    size_t queued() const;

private:
    struct shown;  // one request window: its session and one-shot decision

    void processQueue();
    void showWindow(const incomingRequest& req);
    void decide(const std::shared_ptr<shown>& w, bool accept);
    void windowClosed(const std::shared_ptr<shown>& w);
    void finishRequest(const std::string& sid);
    void refreshDetails(std::stop_token st, const std::string& sid);
    void watchWithdrawn(std::stop_token st, const std::shared_ptr<shown>& w);
    void fallback(const incomingRequest& req);
    void log(const std::string& line) const;

    incomingDeps deps_;
    mutable std::mutex incomingMu;
    std::deque<incomingRequest> incomingQueue;
    std::optional<incomingRequest> incomingActive;
    std::shared_ptr<shown> incomingW;
    TaskGroup tasks_{"incoming"};  // last: joined before the rest goes
};

}  // namespace velkor
