#pragma once
// Puts the helped person's side together once the UI runs: the tray icon, the incoming-request
// window flow and the session banner, wired into the application state.
#include <functional>
#include <memory>

class QWebEngineProfile;

namespace velkor {

class agentRuntime;
class guiApp;
class mainWindow;

// Everything made here lives as long as the process (like the application object).
void startHelpedSide(guiApp& app, std::shared_ptr<agentRuntime> agent, mainWindow& window, QWebEngineProfile* profile,
                     std::function<void(std::function<void()>)> runTask);

}  // namespace velkor
