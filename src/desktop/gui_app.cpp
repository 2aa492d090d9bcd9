/*
 * Holds the window's shared state under stateMu_. Mutators change fields under the lock, then call
 * fireUpdate or pushTrayState outside it, so hooks and listeners never run while the lock is held.
 * Log lines go through the coalescer, while fireUpdate offers directly; both do nothing until
 * enableUpdates. Page effects go through ports_.dispatch so evalMain runs on the UI thread, and
 * they are skipped when either port is absent. An installed helpedHooks set takes over prompts,
 * accept/reject and tray state, and withdrawHelped blocks until every caller holding it lets go.
 */
#include "desktop/gui_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "agent/access_password.h"
#include "agent/runtime.h"
#include "core/cancel.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "core/strings.h"
#include "desktop/password_rules.h"
#include "platform/user_folders.h"
#include "viewer/page_hooks.h"

namespace velkor {

// The coalescer and refresher are built before viewer_, whose ports call back into this object;
// all these callbacks capture this and must not outlive it.
guiApp::guiApp(std::string agentName) {
    state_.agent_name = std::move(agentName);
    coalescer_ = std::make_unique<updateCoalescer>(std::chrono::milliseconds(250), [this] { fireUpdate(); });
    recentsRefresher_ = std::make_unique<RecentsRefresher>([this](std::string_view line) { log(line); },
                                                            [this](std::vector<recentEntry> list) { setRecents(std::move(list)); });
    viewer_ = std::make_unique<viewerConsole>(viewerPorts(), std::string());
}

viewerConsolePorts guiApp::viewerPorts() {
    viewerConsolePorts p;
    p.log = [this](std::string_view line) { log(line); };
    p.setViewerStatus = [this](const std::string& target, const std::string& status, const std::string& sid,
                               const std::string& err) { setViewerStatus(target, status, sid, err); };
    p.viewerTarget = [this] { return stateCopy().viewer_target; };
    p.stateSessionID = [this] { return stateCopy().session_id; };
    p.setStateSessionID = [this](const std::string& sid) {
        std::lock_guard lock(stateMu_);
        state_.session_id = sid;
    };
    // A page counts as present only when both the dispatch and evalMain ports are set; evalPage
    // checks the same pair again before dispatching.
    p.hasPage = [this] { return ports_.dispatch && ports_.evalMain; };
    p.evalPage = [this](const std::string& script) {
        if (ports_.dispatch && ports_.evalMain) ports_.dispatch([this, script] { ports_.evalMain(script, {}); });
    };
    p.fireUpdate = [this] { fireUpdate(); };
    p.rememberViewerID = [this](const std::string& id) {
        std::lock_guard lock(stateMu_);
        viewerID_ = trim(id);
    };
    p.addRecentAndRefresh = [this](const std::string& agentID) {
        addRecent(agentID, true);
        refreshRecentsAsync();
    };
    p.codec = [this] { return codec(); };
    p.brokerURL = [this] { return agent_ ? agent_->brokerURL() : std::string(); };
    p.agent = [this]() -> std::optional<agentIdentity> {
        if (!agent_) return std::nullopt;
        return agentIdentity{agent_->agentID(), agent_->clientSecret()};
    };
    return p;
}

// Base64 and JSON quoting happen on the caller's thread. An empty sid is resolved on the UI
// thread, so it takes the session id current when the script runs.
void guiApp::deliverFrame(const std::string& sid, const std::string& jpeg) {
    if (!ports_.dispatch || !ports_.evalMain) return;
    std::string b64 = jsonText(base64Encode(jpeg));
    ports_.dispatch([this, sid, b64 = std::move(b64)] {
        std::string id = sid.empty() ? stateCopy().session_id : sid;
        ports_.evalMain(updateFrameScript(jsonText(id), b64), {});
    });
}

guiApp::~guiApp() = default;

// The password counts as set exactly when the trimmed hash is non-empty. The codec becomes "h264"
// here whatever cfg holds, and only setCodec changes it later.
void guiApp::applyConfig(const appConfig& cfg) {
    std::lock_guard lock(stateMu_);
    closePref_ = trim(cfg.closeAction);
    state_.close_pref = closePref_;
    viewerID_ = trim(cfg.viewerID);
    passwordHash_ = trim(cfg.passwordHash);
    state_.password_set = !passwordHash_.empty();
    debugLogs_ = cfg.debugLogs;
    state_.debug_logs = cfg.debugLogs;
    codec_ = "h264";
    state_.codec = "h264";
}

void guiApp::enableUpdates() { updatesOn_ = true; }

// A blank or all-space id is ignored. The list and its encoded form are changed under the same
// lock, so state_.recents always matches recents_.
void guiApp::addRecent(const std::string& id, bool available) {
    std::string rid = trim(id);
    if (rid.empty()) return;
    {
        std::lock_guard lock(stateMu_);
        recents_ = withRecent(recents_, rid, available);
        state_.recents = encodeRecents(recents_);
    }
    fireUpdate();
}

void guiApp::setRecents(std::vector<recentEntry> list) {
    {
        std::lock_guard lock(stateMu_);
        recents_ = std::move(list);
        state_.recents = encodeRecents(recents_);
    }
    fireUpdate();
}

std::string guiApp::viewerID() const {
    std::lock_guard lock(stateMu_);
    return viewerID_;
}

// With no agent nothing is fetched. An empty viewer id falls back to the stored credentials, and
// their secret is sent only when they belong to the id in use; otherwise it is empty.
void guiApp::refreshRecentsAsync() {
    if (!agent_) return;
    std::string id = viewerID();
    viewerCredentials stored = storedViewerCredentials();
    if (id.empty()) id = stored.id;
    std::string secret = stored.id == id ? stored.secret : std::string();
    recentsRefresher_->refresh(agent_->httpClient(), agent_->brokerURL(), id, secret);
}

// The line is always kept; only the page update waits on updatesOn_.
void guiApp::log(std::string_view line) {
    logs_.append(line);
    queueUpdate();
}

void guiApp::queueUpdate() {
    if (updatesOn_) coalescer_->request();
}

void guiApp::fireUpdate() {
    if (updatesOn_) updates_.offer();
}

// The hooks live in a shared_ptr whose deleter fulfils the promise. Each helped() copy keeps them
// alive, and the last release unblocks withdrawHelped. The tray is pushed at once so a new
// trayState sees the current statuses.
void guiApp::setHelped(helpedHooks hooks) {
    // Every call takes a reference for its duration; the last one let go tells withdrawHelped.
    auto released = std::make_shared<std::promise<void>>();
    std::shared_ptr<const helpedHooks> h(new helpedHooks(std::move(hooks)), [released](const helpedHooks* p) {
        delete p;
        released->set_value();
    });
    {
        std::lock_guard lock(helpedMu_);
        helped_ = std::move(h);
        helpedReleased_ = released->get_future().share();
    }
    pushTrayState();
}

// The reference is dropped under the lock but the wait happens outside it, so holders can still
// call helped() and finish. A hook that called this would wait on its own reference. With no hooks
// installed it returns at once.
void guiApp::withdrawHelped() {
    std::shared_future<void> released;
    {
        std::lock_guard lock(helpedMu_);
        if (!helped_) return;
        helped_.reset();
        released = helpedReleased_;
    }
    released.wait();
}

std::shared_ptr<const helpedHooks> guiApp::helped() const {
    std::lock_guard lock(helpedMu_);
    return helped_;
}

// Statuses are copied under stateMu_ and the hook is called after the lock is released.
void guiApp::pushTrayState() {
    auto h = helped();
    if (!h || !h->trayState) return;
    std::string agent, viewer;
    {
        std::lock_guard lock(stateMu_);
        agent = state_.agent_status;
        viewer = state_.viewer_status;
    }
    h->trayState(agent, viewer);
}

// Without a promptIncoming hook, the page hook gets one JSON object, e.g.
// {"sid":"s1","viewer_id":"v2"}, built from the trimmed values.
void guiApp::promptIncoming(const std::string& sid, const std::string& viewerID) {
    if (auto h = helped(); h && h->promptIncoming) {
        h->promptIncoming(sid, viewerID);
        return;
    }
    log("incoming session request sid=" + sid + " viewer=" + viewerID);
    nlohmann::json req;
    req["sid"] = trim(sid);
    req["viewer_id"] = trim(viewerID);
    callPageHook("velkorIncomingRequest", {req.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

// The hook wins when it has acceptPending; otherwise the agent handles it, and with neither the
// call does nothing.
void guiApp::acceptPending(const std::string& sid) {
    if (auto h = helped(); h && h->acceptPending) h->acceptPending(sid);
    else if (agent_) agent_->acceptPending(sid);
}

void guiApp::rejectPending(const std::string& sid) {
    if (auto h = helped(); h && h->rejectPending) h->rejectPending(sid);
    else if (agent_) agent_->rejectPending(sid);
}

// Unlike most setters this sends no page update, only the tray state and the agentStatus hook.
void guiApp::setAgentStatus(const std::string& status, const std::string& err) {
    {
        std::lock_guard lock(stateMu_);
        state_.agent_status = status;
        state_.agent_error = err;
    }
    pushTrayState();
    if (auto h = helped(); h && h->agentStatus) h->agentStatus(status);
}

void guiApp::setAgentID(const std::string& id) {
    std::lock_guard lock(stateMu_);
    state_.agent_id = id;
}

// session_state is set to the same text as the viewer status.
void guiApp::setViewerStatus(const std::string& target, const std::string& status, const std::string& sid,
                             const std::string& err) {
    {
        std::lock_guard lock(stateMu_);
        state_.viewer_target = target;
        state_.viewer_status = status;
        state_.session_id = sid;
        state_.session_state = status;
        state_.viewer_error = err;
    }
    pushTrayState();
}

void guiApp::setWindowModeState(const std::string& mode) {
    {
        std::lock_guard lock(stateMu_);
        state_.window_mode = mode;
    }
    fireUpdate();
}

// A nullopt clears the offer and empties every update field of the state.
void guiApp::setUpdateInfo(const std::optional<updateInfo>& info) {
    {
        std::lock_guard lock(stateMu_);
        updateOffer_ = info;
        state_.update_available = info.has_value();
        state_.latest_version = info ? info->latest : "";
        state_.update_url = info ? info->url : "";
        state_.update_notes = info ? info->notes : "";
        state_.update_sha = info ? info->sha256 : "";
    }
    fireUpdate();
}

std::optional<updateInfo> guiApp::updateOffer() const {
    std::lock_guard lock(stateMu_);
    return updateOffer_;
}

// An empty codec is ignored. The state changes even when the config write fails; the failure is
// only logged.
void guiApp::setCodec(const std::string& codec) {
    if (codec.empty()) return;
    {
        std::lock_guard lock(stateMu_);
        codec_ = codec;
        state_.codec = codec;
    }
    if (auto st = updateConfig([&](appConfig& c) { c.codec = codec; }); !st.ok()) {
        log("config write error: " + st.error().text());
    }
    fireUpdate();
}

void guiApp::setDebugLogs(bool enabled) {
    {
        std::lock_guard lock(stateMu_);
        debugLogs_ = enabled;
        state_.debug_logs = enabled;
    }
    if (auto st = updateConfig([&](appConfig& c) { c.debugLogs = enabled; }); !st.ok()) {
        log("config write error: " + st.error().text());
    }
    fireUpdate();
}

bool guiApp::debugLogsEnabled() const {
    std::lock_guard lock(stateMu_);
    return debugLogs_;
}

// An accepted password gets a fresh salt and hash. The clear verdict stores an empty hash and
// salt, which marks no password set. Any other verdict returns its message without changing
// anything. A salt failure returns kSaltFailed before any state is touched.
std::string guiApp::setPassword(const std::string& password, const std::string& confirmation) {
    passwordCheck check = checkNewPassword(password, confirmation);
    std::string hash, salt;
    if (check.verdict == passwordVerdict::accept) {
        auto s = generatePasswordSalt();
        if (!s.ok()) return kSaltFailed;
        salt = *s;
        hash = derivePasswordHash(check.password, salt);
    } else if (check.verdict != passwordVerdict::clear) {
        return passwordVerdictMessage(check.verdict);
    }
    {
        std::lock_guard lock(stateMu_);
        passwordHash_ = hash;
        state_.password_set = !hash.empty();
    }
    if (auto st = updateConfig([&](appConfig& c) {
            c.passwordHash = hash;
            c.passwordSalt = salt;
        });
        !st.ok()) {
        log("config write error: " + st.error().text());
    }
    if (agent_) agent_->setPassword(hash, salt);
    fireUpdate();
    return passwordVerdictMessage(check.verdict);
}

void guiApp::sendAuth(const std::string& sid, const std::string& password) { viewer_->sendAuth(sid, password); }

void guiApp::copyLogs(const std::vector<std::string>& lines) {
    // Without a copyText port the copy is reported in the log as a "no clipboard" error.
    Status st = ports_.copyText ? ports_.copyText(join(lines, "\n")) : Status(Error("no clipboard"));
    if (st.ok()) log("logs copied to clipboard");
    else log("copy logs error: " + st.error().text());
}

void guiApp::saveLogs(const std::vector<std::string>& lines) {
    auto path = userFolder(UserFolder::desktop) / "velkor_logs.txt";
    // A fresh account (or a machine without a desktop environment) may have no Desktop folder
    // yet: make it rather than fail the save.
    std::error_code ec;
    // A failure to create the folder is ignored here; writeFileAtomic then reports why the save
    // failed.
    std::filesystem::create_directories(path.parent_path(), ec);
    Status st = writeFileAtomic(path, join(lines, "\n"), 0644);
    if (st.ok()) log("logs saved to " + path.string());
    else log("save logs error: " + st.error().text());
}

// "remember_tray" loses its 9-character prefix and is stored as "tray" (likewise "exit"). "close"
// and "minimize" are stored as given when remember is set. Any unknown action shuts down and
// stores nothing.
void guiApp::applyCloseChoice(const std::string& action, bool remember) {
    // The settings' check box only changes what the close button will do: "remember_tray" and
    // "remember_exit" store the choice without hiding or ending anything.
    if (action == "remember_tray" || action == "remember_exit") {
        rememberCloseChoice(action.substr(9));
        return;
    }
    if (action == "exit" || action == "close") {
        log("window: exit requested");
        shutdown();
    } else if (action == "tray" || action == "minimize") {
        log("window: hide to tray");
        if (ports_.showWindow) ports_.showWindow(false);
    } else {
        shutdown();
        return;
    }
    if (remember) rememberCloseChoice(action);
}

void guiApp::rememberCloseChoice(const std::string& action) {
    if (auto st = updateConfig([&](appConfig& c) { c.closeAction = action; }); !st.ok()) {
        log("config write error: " + st.error().text());
    }
    {
        std::lock_guard lock(stateMu_);
        state_.close_pref = action;
        closePref_ = action;
    }
    fireUpdate();
}

// The exchange makes a second call return at once. The page is stopped and hidden before the agent
// stops, then the tray quits and quit_ is asked to stop.
void guiApp::shutdown() {
    if (shutdown_.exchange(true)) return;
    logs_.append("closing app by user request");
    fireUpdate();
    if (ports_.terminate) ports_.terminate();
    if (ports_.showWindow) ports_.showWindow(false);
    if (agent_) agent_->stop();
    if (ports_.quitTray) ports_.quitTray();
    quit_.request_stop();
    // The loop is ending already; this is the backstop for a loop that does not (a long call
    // on the UI thread): 150 ms on, the process is asked to end whatever the loop is doing.
    tasks_.spawn("exit", [exitProcess = ports_.exitProcess](std::stop_token st) {
        if (sleepFor(st, std::chrono::milliseconds(150)) && exitProcess) exitProcess();
    });
}

void guiApp::shutdownAfter(std::chrono::milliseconds delay) {
    // Repeated or late calls are harmless because shutdown runs only once.
    tasks_.spawn("shutdown", [this, delay](std::stop_token st) {
        if (sleepFor(st, delay)) shutdown();
    });
}

// Setting the flag makes a later shutdown do nothing. The agent stop and the tray quit are
// skipped; the process is ended at once.
void guiApp::forceExit() {
    shutdown_ = true;
    quit_.request_stop();
    if (ports_.terminate) ports_.terminate();
    if (ports_.exitProcess) ports_.exitProcess();
}

std::string guiApp::stateJSON() const {
    guiState copy = stateCopy();
    return encodeGuiState(copy, logs_.last(kLogLimit));
}

// The state is copied on the UI thread when the script runs, not when publishState is called. Each
// onPageState report is sent once: false on the first evaluation the callback marks as own, true
// on the first one published with a non-empty agent id.
void guiApp::publishState() {
    if (!ports_.dispatch || !ports_.evalMain) return;
    ports_.dispatch([this] {
        guiState copy = stateCopy();
        const bool withID = !copy.agent_id.empty();
        ports_.evalMain(publishStateScript(encodeGuiState(copy, logs_.last(kLogLimit))), [this, withID](bool own) {
            if (!own || !ports_.onPageState) return;
            if (!pageReady_.exchange(true)) ports_.onPageState(false);
            if (withID && !idShown_.exchange(true)) ports_.onPageState(true);
        });
    });
}

// Each argument must already be JSON text; pageHookScript places them into the call.
void guiApp::callPageHook(const std::string& hook, std::vector<std::string> jsonArgs) {
    if (!ports_.dispatch || !ports_.evalMain) return;
    ports_.dispatch([this, hook, args = std::move(jsonArgs)] { ports_.evalMain(pageHookScript(hook, args), {}); });
}

std::string guiApp::closePref() const {
    std::lock_guard lock(stateMu_);
    return closePref_;
}

std::string guiApp::codec() const {
    std::lock_guard lock(stateMu_);
    return codec_;
}

// Returns a full copy so callers can read it without holding stateMu_.
guiState guiApp::stateCopy() const {
    std::lock_guard lock(stateMu_);
    return state_;
}

}  // namespace velkor
