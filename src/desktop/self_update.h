#pragma once
// The desktop's side of the self-update (src/update): the periodic check feeding the state,
// the update button's install, and what a build started by the updater does at start.
#include <memory>
#include <string>

#include "update/update_check.h"

namespace velkor {

class guiApp;

// Checks at once and then every interval until the application quits; nothing without a broker.
std::unique_ptr<updateCheckLoop> checkUpdatesLoop(guiApp& app, const std::string& brokerURL);

// goapi_update_agent: installs the offer the last check published; answers the page's text.
// Runs off the UI thread (it waits for the download).
std::string downloadUpdate(guiApp& app);

// Once the main window exists: logs the updater's note and confirms the start to the updater.
void noteUpdatedStart(guiApp& app);

}  // namespace velkor
