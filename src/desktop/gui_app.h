#pragma once
// The desktop application's state: the record the main page shows, the application log, the
// user's preferences, and the operations every part of the shell calls (from any thread).
// Plain C++: what it needs from the window system comes in through guiPorts.
//
// Pushes: queueUpdate() coalesces (one push at most 250 ms after the first request of a
// burst); fireUpdate() offers one token to the one-slot update signal at once. The update task
// (run by the window) takes tokens and calls publishState(), which builds the script on the
// UI thread and evaluates it in the main page.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/task_group.h"
#include "desktop/gui_state.h"
#include "desktop/log_buffer.h"
#include "desktop/update_signal.h"
#include "system/config.h"
#include "broker/client_api.h"
#include "viewer/recents.h"
#include "viewer/viewer_console.h"

namespace velkor {

class agentRuntime;

inline constexpr size_t kLogLimit = 500;

// What the shell asks of the window system. Every member may be empty (tests, start-up).
struct guiPorts {
    std::function<void(std::function<void()>)> dispatch;  // run on the main window's UI thread
    // Evaluates script in the main page (UI thread); `done`, when given, receives whether the
    // script's value was true.
    std::function<void(const std::string&, std::function<void(bool)> done)> evalMain;
    // Told once when the page's own handler first took a state, and once when it first took
    // one with the agent ID.
    std::function<void(bool withAgentID)> onPageState;
    std::function<void()> terminate;                       // end the main window's loop (any thread)
    std::function<void(bool)> showWindow;                  // show and raise, or hide (any thread)
    std::function<Status(const std::string&)> copyText;    // clipboard text write
    std::function<void()> quitTray;
    // Asks the process to end with code 0 whatever the window's loop is doing (the loop's end,
    // then the exit deadline). Empty: nothing beyond `terminate` (tests).
    std::function<void()> exitProcess;
};

// The helped person's side (incoming-request window, session banner, tray icon), set once the
// windows can be made. Without it requests go to the main page and the status goes nowhere else.
struct helpedHooks {
    std::function<void(const std::string& sid, const std::string& viewerID)> promptIncoming;
    std::function<void(const std::string& sid)> acceptPending;
    std::function<void(const std::string& sid)> rejectPending;
    std::function<void(const std::string& agentStatus)> agentStatus;  // the banner follows it
    std::function<void(const std::string& agentStatus, const std::string& viewerStatus)> trayState;
};

class guiApp {
public:
    explicit guiApp(std::string agentName);
    ~guiApp();
    guiApp(const guiApp&) = delete;
    guiApp& operator=(const guiApp&) = delete;

    // Set once during start-up, before other threads use the app.
    void setPorts(guiPorts p) { ports_ = std::move(p); }
    void setAgent(std::shared_ptr<agentRuntime> a) { agent_ = std::move(a); }
    agentRuntime* agent() const { return agent_.get(); }
    // The configured values the shell starts from (close choice, viewer ID, password, debug logs).
    void applyConfig(const appConfig& cfg);
    // Connects onUpdate to the one-slot update signal; queueUpdate does nothing before this.
    void enableUpdates();
    oneSlotSignal& updateSignal() { return updates_; }

    void log(std::string_view line);
    void queueUpdate();
    void fireUpdate();

    // Any thread; the tray is told the current state at once.
    void setHelped(helpedHooks hooks);
    // Stops calling the helped side: answers once no call into its hooks is running any more,
    // so what they refer to may go.
    void withdrawHelped();
    // The agent runtime's question for the local user, and the user's answer (window, page or bridge).
    void promptIncoming(const std::string& sid, const std::string& viewerID);
    void acceptPending(const std::string& sid);
    void rejectPending(const std::string& sid);

    void setAgentStatus(const std::string& status, const std::string& err);
    void setAgentID(const std::string& id);
    void setViewerStatus(const std::string& target, const std::string& status, const std::string& sid,
                         const std::string& err);
    void setWindowModeState(const std::string& mode);
    void setCodec(const std::string& codec);
    void setDebugLogs(bool enabled);
    // Publishes (or, with none, clears) the update the broker offers, then pushes.
    void setUpdateInfo(const std::optional<updateInfo>& info);
    std::optional<updateInfo> updateOffer() const;
    bool debugLogsEnabled() const;
    std::string setPassword(const std::string& password, const std::string& confirmation);
    void sendAuth(const std::string& sid, const std::string& password);
    void copyLogs(const std::vector<std::string>& lines);
    void saveLogs(const std::vector<std::string>& lines);
    // Exit, or hide the window; `action` is already lower-cased and trimmed.
    // "remember_tray" / "remember_exit" only store "tray" / "exit" (the settings' check box).
    void applyCloseChoice(const std::string& action, bool remember);
    // The orderly exit: log, push, end the window's loop, hide, stop the agent, quit the tray
    // and the quit signal; 150 ms later exitProcess. Acts once, however many paths call it.
    void shutdown();
    // shutdown() after `delay` (the update's swap lets the page show its answer first); dropped
    // when the application goes first.
    void shutdownAfter(std::chrono::milliseconds delay);
    // goapi_force_exit: no log, no push, no hide: the quit signal, the loop's end and
    // exitProcess at once; the process leaves through its teardown like any other exit.
    void forceExit();
    bool shuttingDown() const { return shutdown_.load(); }
    // Cancelled when the application quits.
    std::stop_token quitToken() const { return quit_.get_token(); }

    // The whole state with the newest 500 log lines, as JSON.
    std::string stateJSON() const;
    // Schedules the push of the current state onto the UI thread.
    void publishState();
    // Runs `window.<hook>(args...)` in the main page on the UI thread when the hook exists.
    void callPageHook(const std::string& hook, std::vector<std::string> jsonArgs);

    // Recent agents of the viewer: `addRecent` puts one first (newest first, 200 at most) and
    // pushes; `setRecents` replaces the list and pushes; `refreshRecentsAsync` rebuilds it from
    // the broker in the background (needs a viewer ID and the agent runtime's broker).
    void addRecent(const std::string& id, bool available);
    void setRecents(std::vector<recentEntry> list);
    void refreshRecentsAsync();
    std::string viewerID() const;

    // The operator console: connects, the signalling bridge, session tabs (never null).
    viewerConsole& viewer() { return *viewer_; }
    // The frame sink of the main window: hands one JPEG of a session to velkorUpdateFrame
    // (an empty session ID means the state's session_id at that moment).
    void deliverFrame(const std::string& sid, const std::string& jpeg);

    std::string closePref() const;
    std::string codec() const;
    guiState stateCopy() const;
    std::vector<std::string> lastLogs(size_t n) const { return logs_.last(n); }

private:
    guiPorts ports_;
    std::shared_ptr<agentRuntime> agent_;
    logBuffer logs_{kLogLimit};

    mutable std::mutex stateMu_;
    guiState state_;
    std::string closePref_;
    std::string passwordHash_;
    std::string codec_ = "h264";
    std::string viewerID_;
    bool debugLogs_ = false;
    std::optional<updateInfo> updateOffer_;

    std::atomic<bool> updatesOn_{false};
    oneSlotSignal updates_;
    std::unique_ptr<updateCoalescer> coalescer_;

    void rememberCloseChoice(const std::string& action);
    std::shared_ptr<const helpedHooks> helped() const;
    void pushTrayState();

    mutable std::mutex helpedMu_;
    std::shared_ptr<const helpedHooks> helped_;
    std::shared_future<void> helpedReleased_;  // ready once the hooks above are gone

    std::vector<recentEntry> recents_;  // under stateMu_
    std::atomic<bool> pageReady_{false};
    std::atomic<bool> idShown_{false};
    std::atomic<bool> shutdown_{false};
    std::stop_source quit_;
    // Last: its destructor waits for the refreshes, which call back into this object.
    std::unique_ptr<RecentsRefresher> recentsRefresher_;
    // After the refresher: its tasks log, push and refresh the recents; destroyed first.
    std::unique_ptr<viewerConsole> viewer_;
    viewerConsolePorts viewerPorts();
    // Last: the delayed shutdown and the exit request; they use everything above.
    TaskGroup tasks_{"gui"};
};

}  // namespace velkor
