/*
 * Runs the one-at-a-time flow for requests awaiting the local user's answer. promptIncoming queues
 * a request; when none is active, processQueue makes it active and showWindow opens its window,
 * whose accept, reject and close buttons are bound to decide. Answers go through acceptPending or
 * rejectPending, and withdrawal through watchWithdrawn; each path ends in finishRequest, which
 * clears the active request and pulls the next. Each shown window carries a one-shot decided flag,
 * so a button, a close and a withdrawal cannot settle the same request twice. incomingMu guards
 * the queue, the active request and the current window; broker and window calls are made outside
 * it.
 */
#include "desktop/incoming_prompts.h"

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "core/cancel.h"
#include "core/strings.h"
#include "desktop/helped_pages.h"

namespace velkor {

// decided is set by the first of a button, a close, a withdrawal or destruction; every later one
// sees it set and does nothing.
struct incomingPrompts::shown {
    std::string sid;
    std::atomic<bool> decided{false};
    std::shared_ptr<helpedWindow> window;  // under incomingMu; empty until the window stands
};

incomingPrompts::incomingPrompts(incomingDeps deps) : deps_(std::move(deps)) {}

// Tasks are stopped first so no refresh or watcher touches the window while it closes; decided is
// set before close so the resulting windowClosed call returns without spawning a rejection.
incomingPrompts::~incomingPrompts() {
    tasks_.stop();
    std::shared_ptr<shown> w;
    {
        std::lock_guard lock(incomingMu);
        w = std::move(incomingW);
    }
    if (w && w->window) {
        w->decided = true;
        w->window->close();
    }
}

void incomingPrompts::log(const std::string& line) const {
    if (deps_.log) deps_.log(line);
}

void incomingPrompts::promptIncoming(const std::string& sid, const std::string& viewerID) {
    log("incoming session request sid=" + sid + " viewer=" + viewerID);
    incomingRequest req;
    // Ids are trimmed on entry so later comparisons with the active request and the broker's
    // pending list match.
    req.Sid = trim(sid);
    req.ViewerID = trim(viewerID);
    // Without an agent or a stored profile the request starts with an empty profile, which
    // refreshDetails may fill in later.
    if (deps_.agent) req.Profile = deps_.agent->getPendingProfile(req.Sid).value_or(profileInfo{});
    req.CreatedAt = std::chrono::system_clock::now();
    bool busy;
    {
        std::lock_guard lock(incomingMu);
        incomingQueue.push_back(std::move(req));
        busy = incomingActive.has_value();
    }
    // Only a caller that finds nothing active starts processing; otherwise finishRequest pulls
    // this request once the current one ends.
    if (!busy) processQueue();
}

std::optional<incomingRequest> incomingPrompts::active() const {
    std::lock_guard lock(incomingMu);
    return incomingActive;
}

size_t incomingPrompts::queued() const {
    std::lock_guard lock(incomingMu);
    return incomingQueue.size();
}

void incomingPrompts::processQueue() {
    incomingRequest req;
    {
        std::lock_guard lock(incomingMu);
        if (incomingActive || incomingQueue.empty()) return;
        req = std::move(incomingQueue.front());
        incomingQueue.pop_front();
        // Marked active under the lock before its window exists, so a second promptIncoming
        // meanwhile queues instead of opening a second window.
        incomingActive = req;
    }
    showWindow(req);
}

void incomingPrompts::showWindow(const incomingRequest& req) {
    auto w = std::make_shared<shown>();
    w->sid = req.Sid;
    // Starts as an error so a missing opener takes the same fallback path as a failed one.
    Result<std::shared_ptr<helpedWindow>> opened = Error("no window system");
    if (deps_.openWindow) {
        auto registry = std::make_shared<bridgeRegistry>();
        std::weak_ptr<shown> weak = w;
        // Bindings hold only a weak reference to the shown record, so the window's registry does
        // not keep it alive. All three run as tasks and reply nothing, with close counting as a
        // rejection.
        auto bind = [&](const char* name, bool accept) {
            bridgeBinding b;
            b.name = name;
            b.runs = bridgeRuns::task;
            b.run = [this, weak, accept](const bridgeArgs&) {
                if (auto s = weak.lock()) decide(s, accept);
                return bridgeReply::none();
            };
            registry->add(std::move(b));
        };
        bind("go_incoming_accept", true);
        bind("go_incoming_reject", false);
        bind("go_incoming_close", false);
        helpedWindowRequest windowRequest;
        windowRequest.kind = helpedWindowKind::incoming;
        windowRequest.title = "VELKOR — Запрос подключения";
        windowRequest.folderPrefix = "velkor_incoming";
        windowRequest.fileName = "incoming.html";
        windowRequest.html = buildOperatorPage(deps_.pageTemplate, req.ViewerID, req.Profile);
        windowRequest.bindings = registry;
        // Holds the record strongly, so it lives as long as the window's request does.
        windowRequest.onClosed = [this, w] { windowClosed(w); };
        opened = deps_.openWindow(std::move(windowRequest));
    }
    // On failure the request stays active and goes to the main page; it ends only when
    // acceptPending or rejectPending is called for its sid.
    if (!opened.ok()) {
        log("incoming prompt window failed: " + opened.error().text());
        fallback(req);
        return;
    }
    bool stillActive;
    {
        std::lock_guard lock(incomingMu);
        w->window = *opened;
        // A button or a close can arrive while openWindow is still returning; checked under the
        // lock, a request no longer active has its new window closed instead of stored.
        stillActive = incomingActive && incomingActive->Sid == req.Sid && !w->decided;
        if (stillActive) incomingW = w;
    }
    if (!stillActive) {
        // Answered or closed while it was being made.
        (*opened)->close();
        return;
    }
    // Details and withdrawal are followed only when there is a session id and an agent to ask.
    if (!req.Sid.empty() && deps_.agent) {
        tasks_.spawn("incoming-details", [this, sid = req.Sid](std::stop_token st) { refreshDetails(st, sid); });
        tasks_.spawn("incoming-withdrawn", [this, w](std::stop_token st) { watchWithdrawn(st, w); });
    }
}

void incomingPrompts::decide(const std::shared_ptr<shown>& w, bool accept) {
    // One-shot: the window is closed after the answer, and its windowClosed then finds decided set
    // and does nothing more.
    if (w->decided.exchange(true)) return;
    if (accept) acceptPending(w->sid);
    else rejectPending(w->sid);
    std::shared_ptr<helpedWindow> win;
    {
        std::lock_guard lock(incomingMu);
        win = w->window;
    }
    if (win) win->close();
}

void incomingPrompts::windowClosed(const std::shared_ptr<shown>& w) {
    {
        std::lock_guard lock(incomingMu);
        // Clears the slot only if it still holds this window, so a late close of an older window
        // leaves the current one in place.
        if (incomingW == w) incomingW.reset();
    }
    // Closing the window any other way counts as a rejection. The window system calls this on
    // its own thread: the broker call goes to a task.
    if (w->decided.exchange(true)) return;
    tasks_.spawn("incoming-closed", [this, sid = w->sid](std::stop_token) { rejectPending(sid); });
}

void incomingPrompts::acceptPending(const std::string& sid) {
    if (!deps_.agent) return;
    // The viewer id comes from the active request, else from the runtime; the profile from the
    // runtime, else from the active request when the runtime's is blank.
    const std::string id = trim(sid);
    std::string viewerID;
    {
        std::lock_guard lock(incomingMu);
        if (incomingActive && incomingActive->Sid == id) viewerID = incomingActive->ViewerID;
    }
    if (viewerID.empty()) {
        if (auto v = deps_.agent->getSessionViewer(id); v.ok()) viewerID = trim(*v);
    }
    profileInfo profile = deps_.agent->getPendingProfile(id).value_or(profileInfo{});
    if (profileBlank(profile)) {
        // The window may know more than the runtime's record (refreshed while it was open).
        std::lock_guard lock(incomingMu);
        if (incomingActive && incomingActive->Sid == id) profile = incomingActive->Profile;
    }
    // onAccepted runs before the runtime's accept and before finishRequest, while the request is
    // still the active one.
    if (deps_.onAccepted) deps_.onAccepted(id, viewerID, profile);
    deps_.agent->acceptPending(id);
    finishRequest(id);
}

void incomingPrompts::rejectPending(const std::string& sid) {
    if (!deps_.agent) return;
    const std::string id = trim(sid);
    deps_.agent->rejectPending(id);
    if (deps_.onRejected) deps_.onRejected(id);
    finishRequest(id);
}

// A sid that is not the active one is ignored, so a duplicate or stale answer neither clears the
// current request nor pulls another.
void incomingPrompts::finishRequest(const std::string& sid) {
    {
        std::lock_guard lock(incomingMu);
        if (!incomingActive || incomingActive->Sid != sid) return;
        incomingActive.reset();
    }
    processQueue();
}

// Polls up to refreshPasses times, every refreshEvery (20 x 500 ms, about ten seconds, with
// default timings), filling a missing viewer id or a blank profile and pushing changes to the
// window through a script hook. Ends early once both are known, when the request is no longer
// active, or on stop.
void incomingPrompts::refreshDetails(std::stop_token st, const std::string& sid) {
    for (int pass = 0; pass < deps_.timings.refreshPasses; ++pass) {
        if (!sleepFor(st, deps_.timings.refreshEvery)) return;
        incomingRequest req;
        std::shared_ptr<helpedWindow> win;
        {
            std::lock_guard lock(incomingMu);
            if (!incomingActive || incomingActive->Sid != sid) return;
            req = *incomingActive;
            if (incomingW) win = incomingW->window;
        }
        std::string viewerID = trim(req.ViewerID);
        if (viewerID.empty()) {
            if (auto v = deps_.agent->getSessionViewer(sid); v.ok()) viewerID = trim(*v);
        }
        profileInfo profile = req.Profile;
        if (profileBlank(profile)) {
            if (auto p = deps_.agent->fetchViewerProfile(sid)) profile = *p;
        }
        // The profile counts as changed only when it goes from blank to filled; the viewer id on
        // any difference.
        const bool changed = viewerID != req.ViewerID || (profileBlank(req.Profile) && !profileBlank(profile));
        if (changed) {
            {
                std::lock_guard lock(incomingMu);
                if (incomingActive && incomingActive->Sid == sid) {
                    incomingActive->ViewerID = viewerID;
                    incomingActive->Profile = profile;
                }
            }
            if (win) win->runScript(operatorHookScript("velkorUpdateIncoming", operatorUpdateJSON(viewerID, profile)));
        }
        if (!viewerID.empty() && !profileBlank(profile)) return;
    }
}

void incomingPrompts::watchWithdrawn(std::stop_token st, const std::shared_ptr<shown>& w) {
    // Every withdrawnEvery the broker's pending list is fetched; a failed query just waits for the
    // next round. Once the sid is missing, the request ends with no answer sent: the window closes
    // and the next request is shown.
    while (sleepFor(st, deps_.timings.withdrawnEvery)) {
        if (w->decided) return;
        auto pending = deps_.agent->pendingSessions();
        if (!pending.ok()) continue;  // the broker is unreachable now: ask again later
        if (std::find(pending->begin(), pending->end(), w->sid) != pending->end()) continue;
        // Claiming the decision here keeps a button pressed at the same moment from answering too.
        if (w->decided.exchange(true)) return;
        log("incoming request withdrawn sid=" + w->sid);
        std::shared_ptr<helpedWindow> win;
        {
            std::lock_guard lock(incomingMu);
            win = w->window;
        }
        if (win) win->close();
        finishRequest(w->sid);
        return;
    }
}

// The JSON replaces invalid UTF-8 instead of throwing. When the main window is not there yet, a
// task retries every fallbackEvery up to fallbackTries times (50 x 100 ms, five seconds, by
// default) and then stops without showing it.
void incomingPrompts::fallback(const incomingRequest& req) {
    nlohmann::json j;
    j["sid"] = req.Sid;
    j["viewer_id"] = req.ViewerID;
    std::string data = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!deps_.showInMainPage) return;
    if (deps_.mainWindowExists && deps_.mainWindowExists()) {
        deps_.showInMainPage(data);
        return;
    }
    tasks_.spawn("incoming-fallback", [this, data](std::stop_token st) {
        for (int i = 0; i < deps_.timings.fallbackTries; ++i) {
            if (!sleepFor(st, deps_.timings.fallbackEvery)) return;
            if (deps_.mainWindowExists && deps_.mainWindowExists()) {
                deps_.showInMainPage(data);
                return;
            }
        }
    });
}

}  // namespace velkor
