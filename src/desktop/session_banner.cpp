/*
 * Runs the banner window shown while an administrator session is active. updateAdminBanner is the
 * entry point. On "adm_connect" or "adm_connected" it takes the operator from the agent if none is
 * recorded, opens the banner and starts a background refresh of the viewer ID and profile; any
 * other status closes the banner. bannerMu guards the session fields and the window pointer, and
 * window calls run outside it. openMu_ keeps opening and closing from interleaving. The banner
 * page's two bindings finish the session or collapse the window.
 */
#include "desktop/session_banner.h"

#include <atomic>

#include "core/cancel.h"
#include "core/strings.h"
#include "desktop/helped_pages.h"

namespace velkor {

// Only ASCII digits after trimming count: " 123 " is valid, while "" and "12a" are not.
bool validViewerID(const std::string& id) {
    std::string t = trim(id);
    if (t.empty()) return false;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

sessionBanner::sessionBanner(bannerDeps deps) : deps_(std::move(deps)) {}

// The tasks stop first, so refreshLoop, which uses this object, has ended before the banner and
// its fields go.
sessionBanner::~sessionBanner() {
    tasks_.stop();
    closeAdminBanner();
}

void sessionBanner::log(const std::string& line) const {
    if (deps_.log) deps_.log(line);
}

void sessionBanner::updateAdminBanner(const std::string& status) {
    // Case and surrounding blanks are ignored: " ADM_Connect " matches.
    const std::string s = toLower(trim(status));
    if (s == "adm_connect" || s == "adm_connected") {
        takeOperatorFromRuntime();
        ensureAdminBanner();
        refreshAdminSessionDetails();
        return;
    }
    closeAdminBanner();
}

void sessionBanner::takeOperatorFromRuntime() {
    {
        std::lock_guard lock(bannerMu);
        // A session already recorded wins; the agent's last accepted session is used only when
        // none is recorded.
        if (!adminSessionID.empty()) return;
    }
    if (!deps_.agent) return;
    if (auto last = deps_.agent->getLastAccepted()) setAdminSessionInfo(last->sid, last->viewerID, last->profile);
}

void sessionBanner::setAdminSessionInfo(const std::string& sid, const std::string& viewerID, const profileInfo& profile) {
    const std::string id = trim(sid);
    const std::string viewer = trim(viewerID);
    std::shared_ptr<helpedWindow> win;
    {
        std::lock_guard lock(bannerMu);
        adminSessionID = id;
        adminViewerID = viewer;
        adminProfile = profile;
        win = bannerW;
    }
    // The script runs outside the lock on a copied pointer, which keeps the window alive even if
    // it is closed at the same time.
    if (win) win->runScript(operatorHookScript("velkorUpdateBanner", operatorUpdateJSON(viewer, profile)));
}

void sessionBanner::clearAdminSessionInfo(const std::string& sid) {
    const std::string id = trim(sid);
    std::lock_guard lock(bannerMu);
    // Only the current session is cleared, so a late end for an older session leaves the newer
    // one. The window stays open.
    if (adminSessionID != id) return;
    adminSessionID.clear();
    adminViewerID.clear();
    adminProfile = {};
    adminStartedAt = {};
}

void sessionBanner::ensureAdminBanner() {
    // Held for the whole opening, so two calls cannot open two banners, and a close cannot fall
    // between the check and storing the window.
    std::lock_guard opening(openMu_);
    std::string viewerID;
    profileInfo profile;
    std::chrono::system_clock::time_point started;
    {
        std::lock_guard lock(bannerMu);
        if (bannerW) return;
        viewerID = adminViewerID;
        profile = adminProfile;
        // The start time is set once per session and kept if the banner reopens; closeAdminBanner
        // and clearAdminSessionInfo reset it.
        if (adminStartedAt == std::chrono::system_clock::time_point{}) adminStartedAt = std::chrono::system_clock::now();
        started = adminStartedAt;
    }
    if (!deps_.openWindow) return;

    // State for this one window, shared by its callbacks. closed stops a window that closed during
    // openWindow from being stored. finished makes the finish binding act once.
    struct windowState {
        std::atomic<bool> closed{false};
        std::atomic<bool> finished{false};
    };
    auto state = std::make_shared<windowState>();
    auto registry = std::make_shared<bridgeRegistry>();
    bridgeBinding finish;
    finish.name = "go_banner_finish";
    finish.runs = bridgeRuns::task;
    finish.run = [this, state](const bridgeArgs&) {
        // exchange returns the old value, so only the first call finishes the session even if the
        // page calls repeatedly.
        if (!state->finished.exchange(true)) finishAdminSession("user");
        return bridgeReply::none();
    };
    registry->add(std::move(finish));
    bridgeBinding toggle;
    toggle.name = "go_banner_toggle";
    toggle.args = {argKind::boolean};
    toggle.runs = bridgeRuns::task;
    toggle.run = [this](const bridgeArgs& a) {
        toggleBannerCollapsed(a.boolean(0));
        return bridgeReply::none();
    };
    registry->add(std::move(toggle));

    helpedWindowRequest windowRequest;
    windowRequest.kind = helpedWindowKind::banner;
    windowRequest.title = "VELKOR — Сессия активна";
    windowRequest.folderPrefix = "velkor_banner";
    windowRequest.fileName = "banner.html";
    const auto startMs = std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
    windowRequest.html = buildOperatorPage(deps_.pageTemplate, viewerID, profile, startMs);
    windowRequest.bindings = registry;
    windowRequest.onClosed = [this, state] {
        state->closed = true;
        std::lock_guard lock(bannerMu);
        // The state pointer is compared, so a late close of an older window does not drop a newer
        // banner.
        if (bannerState_ == state.get()) {
            bannerW.reset();
            bannerState_ = nullptr;
        }
    };
    auto opened = deps_.openWindow(std::move(windowRequest));
    if (!opened.ok()) return;  // no banner; the session goes on
    std::lock_guard lock(bannerMu);
    // onClosed already ran while the window was opening, so the dead window is not stored.
    if (state->closed) return;
    bannerW = *opened;
    bannerState_ = state.get();
    bannerCollapsed = false;
}

void sessionBanner::closeAdminBanner() {
    std::lock_guard opening(openMu_);
    std::shared_ptr<helpedWindow> win;
    {
        std::lock_guard lock(bannerMu);
        // The window is taken out under the lock and closed after it. When its onClosed then runs,
        // bannerState_ is null and nothing more is reset.
        win = std::move(bannerW);
        bannerW.reset();
        bannerState_ = nullptr;
        bannerCollapsed = false;
        adminSessionID.clear();
        adminViewerID.clear();
        adminProfile = {};
        adminStartedAt = {};
    }
    if (win) win->close();
}

void sessionBanner::toggleBannerCollapsed(bool collapsed) {
    std::shared_ptr<helpedWindow> win;
    {
        std::lock_guard lock(bannerMu);
        bannerCollapsed = collapsed;
        win = bannerW;
    }
    // The collapsed flag is recorded even when no window is open.
    if (win) win->setCollapsed(collapsed);
}

void sessionBanner::refreshAdminSessionDetails() {
    std::string sid;
    {
        std::lock_guard lock(bannerMu);
        sid = adminSessionID;
        if (sid.empty() || !deps_.agent) return;
        // One refresh per session at a time: every "adm_connected" report asks for one.
        if (refresh_ && !refresh_.ended() && refreshSid_ == sid) return;
        refreshSid_ = sid;
    }
    auto handle = tasks_.spawn("banner-details", [this, sid](std::stop_token st) { refreshLoop(st, sid); });
    std::lock_guard lock(bannerMu);
    refresh_ = handle;
}

void sessionBanner::refreshLoop(std::stop_token st, const std::string& sid) {
    // This makes at most refreshPasses passes, each after sleeping refreshEvery; a stop request
    // ends it early.
    for (int pass = 0; pass < deps_.timings.refreshPasses; ++pass) {
        if (!sleepFor(st, deps_.timings.refreshEvery)) return;
        std::string recordedViewer;
        profileInfo recordedProfile;
        {
            std::lock_guard lock(bannerMu);
            // If the session changed or was cleared, this refresh has nothing left to do.
            if (adminSessionID != sid) return;
            recordedViewer = adminViewerID;
            recordedProfile = adminProfile;
        }
        // A recorded ID that is not all digits counts as missing, and the agent is asked for the
        // session's viewer.
        std::string viewerID = validViewerID(recordedViewer) ? trim(recordedViewer) : std::string();
        if (viewerID.empty()) {
            if (auto v = deps_.agent->getSessionViewer(sid); v.ok()) viewerID = trim(*v);
        }
        profileInfo profile = recordedProfile;
        if (profileBlank(profile)) {
            if (auto p = deps_.agent->fetchViewerProfile(sid)) profile = *p;
        }
        // The banner is updated only when the viewer ID differs or a profile newly appeared. For
        // example, recorded "" and the agent's "42" give an update.
        const bool changed = viewerID != recordedViewer || (profileBlank(recordedProfile) && !profileBlank(profile));
        if (changed) setAdminSessionInfo(sid, viewerID, profile);
        // The loop ends early only once both a viewer ID and a non-blank profile are known;
        // otherwise it retries on the next pass.
        if (viewerID.empty()) continue;
        if (!profileBlank(profile)) return;
    }
}

void sessionBanner::finishAdminSession(const std::string& reason) {
    std::string sid;
    {
        std::lock_guard lock(bannerMu);
        sid = adminSessionID;
    }
    // Without a session or an agent, or when the agent cannot finish, nothing happens and the
    // banner stays open.
    if (sid.empty() || !deps_.agent || !deps_.agent->canFinish()) return;
    // A failed finish is only logged; the banner still closes below.
    if (auto st = deps_.agent->finishSession(sid, reason); !st.ok()) log("finish admin session error: " + st.error().text());
    closeAdminBanner();
}

bool sessionBanner::isOpen() const {
    std::lock_guard lock(bannerMu);
    return bannerW != nullptr;
}

bool sessionBanner::collapsed() const {
    std::lock_guard lock(bannerMu);
    return bannerCollapsed;
}

std::string sessionBanner::sessionID() const {
    std::lock_guard lock(bannerMu);
    return adminSessionID;
}

// This is the clock's epoch (the default time point) when no banner has opened for the current
// session.
std::chrono::system_clock::time_point sessionBanner::startedAt() const {
    std::lock_guard lock(bannerMu);
    return adminStartedAt;
}

}  // namespace velkor
