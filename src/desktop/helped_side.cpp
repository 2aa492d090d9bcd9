/*
 * Builds the helped person's side (tray icon, session banner, incoming-request prompts) and
 * connects it to guiApp. startHelpedSide makes the parts with one shared window opener and one
 * runtime adapter, routes accepted and rejected requests into the banner, and registers hooks with
 * app.setHelped. helpedSide owns the three parts and withdraws the hooks before destroying them.
 */
#include "desktop/helped_side.h"

#include <QFile>
#include <QWebEnginePage>

#include "desktop/gui_app.h"
#include "desktop/helped_windows.h"
#include "desktop/incoming_prompts.h"
#include "desktop/main_window.h"
#include "desktop/session_banner.h"
#include "desktop/tray_icon.h"
#include "desktop/ui_dispatch.h"

namespace velkor {
namespace {

std::string pageResource(const char* path) {
    QFile f(path);
    // A missing or unreadable resource yields an empty template; no error is reported.
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray b = f.readAll();
    return {b.constData(), static_cast<size_t>(b.size())};
}

}  // namespace

helpedSide::helpedSide(guiApp& app, std::unique_ptr<trayIcon> tray, std::unique_ptr<sessionBanner> banner,
                       std::unique_ptr<incomingPrompts> incoming)
    : app_(app), tray_(std::move(tray)), banner_(std::move(banner)), incoming_(std::move(incoming)) {}

helpedSide::~helpedSide() {
    // The hooks hold raw pointers to the parts below; withdrawHelped returns once no hook call is
    // running, so the resets that follow cannot race a hook.
    app_.withdrawHelped();
    // The incoming prompts' onAccepted and onRejected hold a raw banner pointer, so the banner
    // must go after them.
    incoming_.reset();  // its answers reach the banner
    banner_.reset();
    tray_.reset();
}

std::unique_ptr<helpedSide> startHelpedSide(guiApp& app, std::shared_ptr<agentRuntime> agent, mainWindow& window,
                                            QWebEngineProfile* profile,
                                            std::function<void(std::function<void()>)> runTask) {
    auto tray = std::make_unique<trayIcon>(app, window);
    auto opener = makeHelpedWindowOpener([profile] { return profile; }, runTask);
    auto helpedAgentPort = runtimeHelpedAgent(agent);
    // The sink captures app by reference, so app must outlive the banner and the prompts that keep
    // it.
    LogSink log = [&app](std::string_view line) { app.log(line); };

    bannerDeps bd;
    bd.agent = helpedAgentPort;
    bd.openWindow = opener;
    bd.pageTemplate = pageResource(":/velkor/banner.html");
    bd.log = log;
    auto banner = std::make_unique<sessionBanner>(std::move(bd));

    incomingDeps in;
    in.agent = helpedAgentPort;
    in.openWindow = opener;
    in.pageTemplate = pageResource(":/velkor/incoming.html");
    in.log = log;
    in.mainWindowExists = [] { return true; };  // the main window is made before this side
    // The request's JSON becomes the single argument of the main page's velkorIncomingRequest
    // hook.
    in.showInMainPage = [&app](const std::string& json) { app.callPageHook("velkorIncomingRequest", {json}); };
    // The session's info is stored first, then the details are refreshed, in that order.
    in.onAccepted = [banner = banner.get()](const std::string& sid, const std::string& viewerID, const profileInfo& p) {
        banner->setAdminSessionInfo(sid, viewerID, p);
        banner->refreshAdminSessionDetails();
    };
    in.onRejected = [banner = banner.get()](const std::string& sid) { banner->clearAdminSessionInfo(sid); };
    auto incoming = std::make_unique<incomingPrompts>(std::move(in));

    helpedHooks hooks;
    // Raw pointers: moving the unique_ptrs into helpedSide below keeps the objects where they are,
    // so these stay valid until the destructor withdraws the hooks.
    hooks.promptIncoming = [incoming = incoming.get()](const std::string& sid, const std::string& viewerID) {
        incoming->promptIncoming(sid, viewerID);
    };
    hooks.acceptPending = [incoming = incoming.get()](const std::string& sid) { incoming->acceptPending(sid); };
    hooks.rejectPending = [incoming = incoming.get()](const std::string& sid) { incoming->rejectPending(sid); };
    hooks.agentStatus = [banner = banner.get()](const std::string& status) { banner->updateAdminBanner(status); };
    hooks.trayState = [tray = tray.get()](const std::string& agentStatus, const std::string& viewerStatus) {
        tray->showState(agentStatus, viewerStatus);
    };
    // setHelped tells the tray the current state at once, so the tray is already made by this
    // point.
    app.setHelped(std::move(hooks));
    return std::make_unique<helpedSide>(app, std::move(tray), std::move(banner), std::move(incoming));
}

}  // namespace velkor
