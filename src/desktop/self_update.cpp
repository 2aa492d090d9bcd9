/*
 * Connects guiApp to the update module. checkUpdatesLoop builds a check loop whose log and publish
 * ports feed the application's log and update state. downloadUpdate fills an install request from
 * the running build and the last published offer, then hands it to installUpdate. noteUpdatedStart
 * logs the updater's note and confirms the start.
 */
#include "desktop/self_update.h"

#include <unistd.h>

#include "core/build_info.h"
#include "desktop/gui_app.h"
#include "update/update_download.h"
#include "update/update_platform.h"

namespace velkor {

std::unique_ptr<updateCheckLoop> checkUpdatesLoop(guiApp& app, const std::string& brokerURL) {
    updateCheckPorts ports;
    // The ports capture app by reference, so the application must outlive the returned loop.
    ports.log = [&app](const std::string& line) { app.log(line); };
    ports.publish = [&app](const std::optional<updateInfo>& info) { app.setUpdateInfo(info); };
    return std::make_unique<updateCheckLoop>(brokerURL, std::string(buildVersion()), updateCheckInterval(),
                                             std::move(ports), app.quitToken());
}

std::string downloadUpdate(guiApp& app) {
    auto offer = app.updateOffer();
    // With no offer published, the page gets kMsgNoURL and nothing is downloaded.
    if (!offer) return kMsgNoURL;
    // A function-local static: one client is built on the first call and shared by every later
    // download.
    static const HttpClient http(kUpdateDownloadTimeout);
    updateInstallRequest req;
    req.offer = *offer;
    req.runningVersion = std::string(buildVersion());
    req.publicKeyHex = std::string(buildUpdatePublicKey());
    req.exe = runningExecutable();
    req.pid = static_cast<long>(::getpid());
    req.restartArgs = runningArguments();
    updateInstallPorts ports;
    ports.log = [&app](const std::string& line) { app.log(line); };
    ports.http = &http;
    ports.checkReplaceable = checkReplaceable;
    ports.launchUpdater = launchUpdater;
    // The installer's quit request does not end the process at once; it schedules the
    // application's shutdown 500 ms later.
    ports.quitSoon = [&app] { app.shutdownAfter(std::chrono::milliseconds(500)); };
    return installUpdate(req, ports);
}

void noteUpdatedStart(guiApp& app) {
    if (std::string note = takeUpdateNote(); !note.empty()) app.log(note);
    confirmUpdatedStart();
}

}  // namespace velkor
