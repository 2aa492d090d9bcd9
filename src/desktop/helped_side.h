#pragma once
// Puts the helped person's side together once the UI runs: the tray icon, the incoming-request
// window flow and the session banner, wired into the application state.
#include <functional>
#include <memory>

class QWebEngineProfile;

namespace velkor {

class agentRuntime;
class guiApp;
class incomingPrompts;
class mainWindow;
class sessionBanner;
class trayIcon;

// The three parts, owned by runGUI. Destroyed on the UI thread before the main window: the
// application stops calling them, the request flow and the banner join their tasks and close
// their windows, then the tray icon goes.
class helpedSide {
public:
    helpedSide(guiApp& app, std::unique_ptr<trayIcon> tray, std::unique_ptr<sessionBanner> banner,
               std::unique_ptr<incomingPrompts> incoming);
    ~helpedSide();
    helpedSide(const helpedSide&) = delete;
    helpedSide& operator=(const helpedSide&) = delete;

private:
    guiApp& app_;
    std::unique_ptr<trayIcon> tray_;
    std::unique_ptr<sessionBanner> banner_;
    std::unique_ptr<incomingPrompts> incoming_;
};

std::unique_ptr<helpedSide> startHelpedSide(guiApp& app, std::shared_ptr<agentRuntime> agent, mainWindow& window,
                                            QWebEngineProfile* profile,
                                            std::function<void(std::function<void()>)> runTask);

}  // namespace velkor
