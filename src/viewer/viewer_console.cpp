/*
 * Drives a viewer connection from the console's side. connectTo makes a fresh viewerRuntime the
 * current one and hands runConnect to a task; that task opens the session tab, watches for a late
 * password request and reports the outcome through the ports, then spawns startStream. startStream
 * either hands the session to the main page's script or, with no page, runs the host peer on its
 * own task and forwards each JPEG to the frame sink. The bridge calls, sendAuth, sendInput and the
 * finish methods act on whatever runtime is current when they are called. mu_ guards the current
 * runtime, the active session, the base machine ID and the frame sink, and broker calls run
 * outside it.
 */
#include "viewer/viewer_console.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "broker/session_api.h"
#include "broker/signal_messages.h"
#include "core/cancel.h"
#include "core/strings.h"
#include "viewer/host_peer.h"
#include "viewer/page_hooks.h"
#include "viewer/signal_bridge.h"

namespace velkor {
namespace {

// How often the auth watch asks the broker again whether the agent wants a password; each look is
// one broker request.
constexpr auto kAuthWatchPeriod = std::chrono::milliseconds(500);
// The tab status texts a connect moves through: waiting, then rejected or accepted, then one of
// the two starting texts, picked by the stream mode.
constexpr const char* kWaitingText = "в ожидании авторизации...";
constexpr const char* kRejectedText = "Пользователь отклонил ваш запрос";
constexpr const char* kAcceptedText = "запрос принят, начинается поток";
constexpr const char* kStartingH264Text = "поток запускается (H264)...";
constexpr const char* kStartingBase64Text = "поток запускается (base64)...";

// The stream mode of the application's codec: "h264" unless it is "base64".
std::string streamCodec(const std::string& codec) {
    // Case and surrounding spaces are ignored, so " Base64 " picks base64; anything else, the
    // empty string included, falls back to h264.
    std::string c = toLower(trim(codec));
    return c == "base64" ? c : "h264";
}

}  // namespace

viewerConsole::viewerConsole(viewerConsolePorts ports, std::string baseMachineID)
    : ports_(std::move(ports)), baseMachineID_(std::move(baseMachineID)) {}

viewerConsole::~viewerConsole() {
    // The connect, watch and stream tasks are stopped before the ordered worker is shut down, and
    // posts still queued on that worker are dropped rather than run.
    tasks_.stop();
    posts_.shutdown(SerialExecutor::Pending::drop);
}

void viewerConsole::setFrameSink(FrameSink sink) {
    std::lock_guard lock(mu_);
    frameSink_ = std::move(sink);
}

void viewerConsole::setBaseMachineID(std::string base) {
    std::lock_guard lock(mu_);
    baseMachineID_ = std::move(base);
}

// Returns a copy of the pointer, so a caller keeps its runtime alive even if a later connect
// replaces current_.
std::shared_ptr<viewerRuntime> viewerConsole::current() const {
    std::lock_guard lock(mu_);
    return current_;
}

void viewerConsole::eval(const std::string& script) const {
    // With no main page every script is skipped, so all tab updates below do nothing in that case.
    if (pageExists()) ports_.evalPage(script);
}

void viewerConsole::setTabStatus(const std::string& sid, const std::string& text) const {
    eval(sessionStatusScript(sid, text));
}

// This is called again for the same sid when the password request shows up late, and once more
// after acceptance; each call also resets the tab status to the waiting text.
void viewerConsole::openTab(const std::string& agentID, const std::string& sid, bool authRequired) const {
    log("open session tab for sid=" + sid);
    eval(openSessionTabScript(sessionTabInfoJSON(agentID, authRequired, sid)));
    setTabStatus(sid, kWaitingText);
}

void viewerConsole::connectTo(const std::string& agentIDIn, const std::string& password) {
    // Surrounding spaces are dropped; an all-blank ID returns before any status, runtime or task
    // is made.
    const std::string agentID = trim(agentIDIn);
    if (agentID.empty()) return;
    if (ports_.setViewerStatus) ports_.setViewerStatus(agentID, "connecting", "", "");
    log("connect: start viewer to " + agentID);

    // The broker URL and codec are snapshotted from the ports here, so a later change in the ports
    // does not reach this runtime.
    viewerRuntimeOptions o;
    o.brokerURL = ports_.brokerURL ? ports_.brokerURL() : std::string();
    o.codec = ports_.codec ? ports_.codec() : std::string();
    o.logf = ports_.log;
    o.acceptLimit = acceptLimit_;
    std::shared_ptr<viewerRuntime> rt;
    {
        std::lock_guard lock(mu_);
        o.baseMachineID = baseMachineID_;
        rt = std::make_shared<viewerRuntime>(std::move(o));
        // Only the current pointer is replaced; an earlier connect still running keeps its own
        // shared pointer and finishes with that runtime.
        current_ = rt;
    }
    // The task captures rt by value, so the runtime stays alive after a newer connect takes its
    // place; fireUpdate runs after every outcome, whether success or error.
    tasks_.spawn("connect " + agentID, [this, rt, agentID, password](std::stop_token) {
        runConnect(rt, agentID, password);
        if (ports_.fireUpdate) ports_.fireUpdate();
    });
}

void viewerConsole::runConnect(std::shared_ptr<viewerRuntime> rt, const std::string& agentID,
                               const std::string& password) {
    // This is held by a shared pointer because the watch task holds it too. It ends true if either
    // the first look or the watch saw a password request, and it decides how the tab is reopened
    // after acceptance.
    auto authAnswer = std::make_shared<std::atomic<bool>>(false);
    TaskHandle authWatch;
    // rt->connectTo calls this on this task right after the session exists, before the profile,
    // password and codec are posted.
    auto created = [&](const std::string& sid) {
        *authAnswer = rt->authRequired(sid);
        openTab(agentID, sid, *authAnswer);
        if (*authAnswer) return;
        // The agent asks for its password once its pending task has seen the session, a moment
        // after this first look: watch for it while waiting, and open the tab again with the
        // password prompt when it comes.
        authWatch = tasks_.spawn("auth watch " + sid, [this, rt, agentID, sid, authAnswer](std::stop_token st) {
            while (sleepFor(st, kAuthWatchPeriod)) {
                // A stop that arrives during the probe is honoured as well: the request it found
                // is ignored, and the next sleepFor call decides whether the loop ends.
                if (!rt->authRequired(sid) || st.stop_requested()) continue;
                *authAnswer = true;
                openTab(agentID, sid, true);
                return;
            }
        });
    };
    viewerConnectResult r = rt->connectTo(agentID, password, created);
    if (authWatch) authWatch.stop();  // its tab update comes before the outcome's
    if (!r.status.ok()) {
        const std::string err = r.status.error().text();
        // A rejection is recognised only by the word in the error text, in any case. Other errors
        // leave the tab status as it was, and r.sessionID is empty when the failure came before
        // the session was created.
        if (toLower(err).find("rejected") != std::string::npos) setTabStatus(r.sessionID, kRejectedText);
        if (ports_.setViewerStatus) ports_.setViewerStatus(agentID, "error", r.sessionID, err);
        log("viewer error: " + err);
        return;
    }
    // With no session ID, the status, the recents and the log still run, but no tab or stream
    // follows.
    if (!r.sessionID.empty()) setTabStatus(r.sessionID, kAcceptedText);
    if (ports_.setViewerStatus) ports_.setViewerStatus(agentID, "accepted", r.sessionID, "");
    if (ports_.rememberViewerID) ports_.rememberViewerID(r.viewerID);
    if (ports_.addRecentAndRefresh) ports_.addRecentAndRefresh(agentID);
    log(fmt::format("viewer connected: viewerID={} session={}", r.viewerID, r.sessionID));
    if (r.sessionID.empty()) return;
    // The tab is reopened with the combined auth answer, so it shows the password prompt if either
    // the first look or the watch saw a request.
    openTab(agentID, r.sessionID, *authAnswer);
    // The stream gets its own task, so this connect task ends and fireUpdate fires while streaming
    // goes on.
    tasks_.spawn("stream " + r.sessionID,
                 [this, rt, agentID, sid = r.sessionID](std::stop_token) { startStream(rt, agentID, sid); });
}

void viewerConsole::startStream(std::shared_ptr<viewerRuntime> rt, const std::string& agentID,
                                const std::string& sid) {
    // The codec is read again from the ports here, not from the runtime's snapshot, and normalised
    // to h264 or base64.
    const std::string codec = streamCodec(ports_.codec ? ports_.codec() : std::string());
    // With a page, the page's script runs the WebRTC side using the runtime's broker URL and
    // viewer credentials, and this task returns at once.
    if (pageExists()) {
        const bool h264 = codec == "h264";
        const std::string status = h264 ? "webrtc_h264" : "webrtc";
        const std::string text = h264 ? kStartingH264Text : kStartingBase64Text;
        if (ports_.setViewerStatus) ports_.setViewerStatus(agentID, status, sid, "");
        setTabStatus(sid, text);
        eval(startSessionScript(sid, sessionStartInfoJSON(rt->brokerURL(), rt->viewerID(), rt->viewerSecret()), codec,
                                text));
        return;
    }
    // Without a page, the host peer runs on this task until it ends or its stop scope fires. This
    // path always reports base64 and delivers JPEG frames, whatever the codec.
    if (ports_.setViewerStatus) ports_.setViewerStatus(agentID, "webrtc", sid, "");
    setTabStatus(sid, kStartingBase64Text);
    hostPeerArgs a;
    a.http = rt->httpClient();
    a.brokerURL = rt->brokerURL();
    a.sid = sid;
    a.viewerID = rt->viewerID();
    a.viewerSecret = rt->viewerSecret();
    // The sink is copied under mu_ and called outside it, so setFrameSink can replace it between
    // frames without waiting on a running sink.
    a.onFrame = [this, sid](std::string jpeg) {
        FrameSink sink;
        {
            std::lock_guard lock(mu_);
            sink = frameSink_;
        }
        if (sink) sink(sid, std::move(jpeg));
    };
    // Once the control channel is up, sendInput on this runtime starts reaching the host; before
    // that, input is dropped and reported as success.
    a.onControlReady = [rt](ControlSend send) { rt->setControlSend(std::move(send)); };
    a.logf = ports_.log;
    Status st = runViewerWebRTC(a, currentStopToken());
    if (st.ok()) return;
    const std::string err = st.error().text();
    if (ports_.setViewerStatus) ports_.setViewerStatus(agentID, "webrtc_error", sid, err);
    log("viewer webrtc error: " + err);
    setTabStatus(sid, "ошибка: " + err);
}

// Each bridge call looks up current() anew and passes a raw pointer that is null before the first
// connect. The temporary shared_ptr lives until the full expression ends, so the runtime stays
// alive for the call.
std::string viewerConsole::webrtcTurn() const { return webrtcTurnJSON(current().get()); }

std::string viewerConsole::webrtcGetSignals(const std::string& sid, int64_t after, int64_t waitMS) const {
    return webrtcGetSignalsJSON(current().get(), sid, after, waitMS);
}

std::string viewerConsole::webrtcPostSignal(const std::string& sid, const std::string& type,
                                            const std::string& payload) const {
    return webrtcPostSignalText(current().get(), sid, type, payload);
}

void viewerConsole::sendAuth(const std::string& sid, const std::string& password) const {
    // Uses the current runtime, which after a newer connect may not be the one that created sid.
    auto rt = current();
    if (!rt || sid.empty()) return;
    if (auto st = rt->postSignal(sid, "auth", encodeAuth(password)); !st.ok()) {
        log("send auth error: " + st.error().text());
    }
}

void viewerConsole::postInOrder(std::function<void()> work) { posts_.post(std::move(work)); }

void viewerConsole::setActiveSession(const std::string& sid) {
    {
        std::lock_guard lock(mu_);
        activeSessionID_ = sid;
    }
    // The field and the application state are updated one after the other, and the port call runs
    // outside mu_.
    if (ports_.setStateSessionID) ports_.setStateSessionID(sid);
}

std::string viewerConsole::activeSessionID() const {
    std::lock_guard lock(mu_);
    return activeSessionID_;
}

// Stops the page's peer, finishes the session at the broker with this machine's agent
// identity, and on success forgets it as the active session. Answers whether it finished.
bool viewerConsole::finishAt(const std::shared_ptr<viewerRuntime>& rt, const std::string& sid,
                             const std::string& reason, const char* startLine, const std::string& doneLine) {
    auto agent = ports_.agent ? ports_.agent() : std::nullopt;
    // Without an agent identity nothing is stopped or sent, and the answer is false.
    if (!agent) return false;
    // The page's peer is stopped before the broker is asked, and it stays stopped even if the
    // broker request fails.
    eval(stopSessionScript(sid));
    log(startLine + sid);
    Status st = finishSessionRequest(*rt->httpClient(), rt->brokerURL(), sid, agent->id, agent->secret, reason);
    if (!st.ok()) {
        const std::string err = st.error().text();
        log("finish error: " + err);
        if (ports_.setViewerStatus) {
            ports_.setViewerStatus(ports_.viewerTarget ? ports_.viewerTarget() : std::string(), "finish_error", sid, err);
        }
        return false;
    }
    bool wasActive = false;
    {
        std::lock_guard lock(mu_);
        // Only a session that is still the active one is cleared, so finishing some other tab's
        // session leaves the active session alone.
        if (activeSessionID_ == sid) {
            activeSessionID_.clear();
            wasActive = true;
        }
    }
    if (wasActive && ports_.setStateSessionID) ports_.setStateSessionID("");
    log(doneLine);
    return true;
}

void viewerConsole::finishSpecificSession(const std::string& sidIn, const std::string& reason) {
    const std::string sid = trim(sidIn);
    auto rt = current();
    if (sid.empty() || !rt || !ports_.agent || !ports_.agent()) return;
    // The result is ignored: finishAt has already logged and reported any failure, and fireUpdate
    // runs either way.
    finishAt(rt, sid, reason, "finish session (tab close): ", "session finished: " + sid);
    if (ports_.fireUpdate) ports_.fireUpdate();
}

void viewerConsole::finishSession(const std::string& reason) {
    auto rt = current();
    // This finishes the session held in the application state, not activeSessionID_.
    const std::string sid = trim(ports_.stateSessionID ? ports_.stateSessionID() : std::string());
    if (!rt || sid.empty() || !ports_.agent || !ports_.agent()) return;
    // Only a successful finish sets the status to finished, with an empty target and session.
    if (finishAt(rt, sid, reason, "finish session: ", "session finished") && ports_.setViewerStatus) {
        ports_.setViewerStatus("", "finished", "", "");
    }
    if (ports_.fireUpdate) ports_.fireUpdate();
}

void viewerConsole::sendInput(const std::string& text) const {
    auto rt = current();
    if (!rt) return;
    // Errors are only logged. Before the control channel exists, sendInputJSON succeeds, so
    // nothing is logged.
    if (auto st = rt->sendInputJSON(text); !st.ok()) log("input send error: " + st.error().text());
}

void viewerConsole::waitIdle(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls the task count every 20 ms and returns at the deadline even with tasks still running,
    // without telling the caller which case happened. Work queued on posts_ is not counted.
    while (tasks_.running() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace velkor
