#pragma once
// The session banner: while an operator is connected to this machine, a small always-on-top
// panel in the top-right corner shows who (avatar, name, ID), for how long, and a button that
// ends the session from this side. It follows the agent status: "adm_connected" (or
// "adm_connect") opens it, anything else closes it. The operator comes from the accepted
// request or from the runtime's last accepted session, and is refined in the background.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/task_group.h"
#include "desktop/helped_ports.h"

namespace velkor {

struct bannerTimings {
    std::chrono::milliseconds refreshEvery{500};
    int refreshPasses = 20;
};

struct bannerDeps {
    std::shared_ptr<helpedAgent> agent;  // may be empty
    helpedWindowOpener openWindow;       // empty: no banner is ever shown
    std::string pageTemplate;            // the assembled banner page with its placeholders
    LogSink log;
    bannerTimings timings;
};

// A valid viewer ID: not blank, digits only.
bool validViewerID(const std::string& id);

class sessionBanner {
public:
    explicit sessionBanner(bannerDeps deps);
    ~sessionBanner();  // stops the refresh and closes the window
    sessionBanner(const sessionBanner&) = delete;
    sessionBanner& operator=(const sessionBanner&) = delete;

    void updateAdminBanner(const std::string& status);
    void setAdminSessionInfo(const std::string& sid, const std::string& viewerID, const profileInfo& profile);
    void clearAdminSessionInfo(const std::string& sid);
    void refreshAdminSessionDetails();
    void toggleBannerCollapsed(bool collapsed);
    void finishAdminSession(const std::string& reason);

    bool isOpen() const;
    bool collapsed() const;
    std::string sessionID() const;
    std::chrono::system_clock::time_point startedAt() const;

private:
    void ensureAdminBanner();
    void closeAdminBanner();
    void takeOperatorFromRuntime();
    void refreshLoop(std::stop_token st, const std::string& sid);
    void log(const std::string& line) const;

    bannerDeps deps_;
    mutable std::mutex bannerMu;
    std::shared_ptr<helpedWindow> bannerW;
    bool bannerCollapsed = false;
    std::string adminSessionID;
    std::string adminViewerID;
    profileInfo adminProfile;
    std::chrono::system_clock::time_point adminStartedAt{};
    // One opening at a time: a second "adm_connected" while the first window is being made
    // waits for it instead of making another.
    std::mutex openMu_;
    const void* bannerState_ = nullptr;  // identifies the open window's state (under bannerMu)
    TaskHandle refresh_;      // under bannerMu
    std::string refreshSid_;  // under bannerMu
    TaskGroup tasks_{"banner"};  // last: joined before the rest goes
};

}  // namespace velkor
