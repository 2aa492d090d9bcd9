#include "desktop/run_gui.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVariant>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <nlohmann/json.hpp>

#include "agent/answerer.h"
#include "agent/desktop_agent.h"
#include "core/cancel.h"
#include "core/fs.h"
#include "core/task_group.h"
#include "desktop/bindings.h"
#include "desktop/bridge_host.h"
#include "desktop/display_check.h"
#include "desktop/exit_deadline.h"
#include "desktop/gui_app.h"
#include "desktop/helped_side.h"
#include "desktop/helped_windows.h"
#include "desktop/main_window.h"
#include "desktop/page_assets.h"
#include "desktop/self_update.h"
#include "desktop/ui_dispatch.h"
#include "platform/clipboard_backend.h"
#include "services/clipboard_folder.h"
#include "services/clipboard_service.h"
#include "system/config.h"
#include "system/crash_log.h"
#include "system/interrupt_watch.h"
#include "system/paths.h"
#include "viewer/recording_store.h"

namespace velkor {
namespace {

constexpr const char* kHostObject = "velkorHost";

// Once the window's loop has ended (or a shutdown asked the process to end), the process leaves
// through its teardown: the page engine writes its storage as the page, view and profile go,
// then the agent's sessions, the workers and the application stop. That normally takes about a
// second; the exit deadline ends a process still there after kExitLimit (a stop that hung).
constexpr auto kExitLimit = std::chrono::seconds(5);
// The agent's sessions (FFmpeg, the peer connection) get this long before they are reported.
constexpr auto kSessionStopWait = std::chrono::seconds(2);

// The session stack's warm-up (GStreamer, FFmpeg probes) waits until the page shows its first
// state, so it does not compete with the page engine's start for the processors.
constexpr auto kWarmUpDelayLimit = std::chrono::seconds(10);
std::mutex gPageMu;
std::condition_variable gPageCv;
bool gPageReady = false;
bool gQuitting = false;  // a shutdown began: no warm-up any more (the agent's stop joins it)

void markPageReady(bool quitting) {
    {
        std::lock_guard lock(gPageMu);
        gPageReady = true;
        gQuitting = gQuitting || quitting;
    }
    gPageCv.notify_all();
}

void warmUpAfterPageReady() {
    {
        std::unique_lock lock(gPageMu);
        gPageCv.wait_for(lock, kWarmUpDelayLimit, [] { return gPageReady; });
        if (gQuitting) return;
    }
    warmUpSessionStack();
}

std::string resourceBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray b = f.readAll();
    return {b.constData(), static_cast<size_t>(b.size())};
}

// Pictures are PNG data, announced as such.
std::string pictureURL(std::string_view file) {
    std::string bytes = resourceBytes(QString(":/velkor/pictures/%1.png").arg(QString::fromUtf8(file.data(), file.size())));
    return bytes.empty() ? std::string() : dataURL("image/png", bytes);
}

// A fresh folder "velkor_gui*" in the user's private temporary folder.
Result<std::string> makePageFolder() {
    auto base = userPrivateTempDir();
    if (!base.ok()) return base.error();
    std::string tmpl = *base + "/velkor_guiXXXXXX";
    if (!::mkdtemp(tmpl.data())) return Error(tmpl + ": " + errnoText(errno));
    return tmpl;
}

std::shared_ptr<ClipboardService> desktopClipboard(guiApp& app) {
    auto backend = openClipboardBackend({});
    if (!backend) app.log("clipboard unavailable: " + backend.error().text());
    auto crash = [](std::string_view tag, std::string_view fault) { writeCrashLog(tag, fault); };
    return std::make_shared<ClipboardService>(backend ? *backend : nullptr, crash);
}

Status copyViaClipboard(ClipboardService& clip, const std::string& text) {
    nlohmann::json req;
    req["kind"] = "text";
    req["text"] = text;
    auto answer = nlohmann::json::parse(clip.Clipboard_set(req.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                                        nullptr, false);
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
        return Error(answer["error"].get<std::string>());
    }
    return {};
}

// The page engine's storage (localStorage and the rest): a folder named after the executable
// next to the application's configuration folder.
std::string engineStorageDir() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string name = n > 0 ? std::filesystem::path(std::string(exe, static_cast<size_t>(n))).filename().string() : "velkor";
    return (configDir().parent_path() / name).string();
}

}  // namespace

int runGUI(const startupValues& values) {
    auto owned = std::make_unique<guiApp>(values.name);
    guiApp* app = owned.get();
    if (auto cfg = loadConfig(); cfg.ok()) app->applyConfig(*cfg);
    else app->applyConfig(appConfig{});

    app->log("GUI mode started");
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        app->log("running as root: the page engine's sandbox is disabled (QTWEBENGINE_DISABLE_SANDBOX=1)");
    }

    std::string html = buildHTML(resourceBytes(":/velkor/main.html"), pictureURL);
    app->log("html size bytes: " + std::to_string(html.size()));
    std::printf("[GUI] html size: %zu\n", html.size());
    std::fflush(stdout);

    app->enableUpdates();

    // Without a display there is no window to run the agent in; nothing has started yet.
    if (std::string problem = displayProblem(); !problem.empty()) {
        std::printf("[GUI] webview init failed: %s\n", problem.c_str());
        std::fflush(stdout);
        app->log("webview init failed: " + problem);
        return 1;
    }

    // Work off the UI thread: the agent's start and the bridge's tasks and long operations.
    TaskGroup workers("desktop");
    auto runOnWorker = [&workers](std::function<void()> fn) {
        workers.spawn("bridge", [fn = std::move(fn)](std::stop_token) { fn(); });
    };

    desktopAgentCallbacks cb;
    cb.logf = [app](std::string_view line) { app->log(line); };
    cb.onStatus = [app](const std::string& status, const std::string& err) { app->setAgentStatus(status, err); };
    cb.promptIncoming = [app](const std::string& sid, const std::string& viewerID) { app->promptIncoming(sid, viewerID); };
    auto agent = createDesktopAgentRuntime(values, cb, [](agentRuntimeOptions& o) { o.warmUp = warmUpAfterPageReady; });
    app->setAgent(agent);
    app->viewer().setBaseMachineID(values.baseMachineID);
    app->refreshRecentsAsync();
    auto updateChecks = checkUpdatesLoop(*app, values.brokerURL);

    workers.spawn("agent-start", [app, agent](std::stop_token) {
        auto id = agent->start();
        if (!id.ok()) {
            app->setAgentStatus("error", id.error().text());
            app->log("agent start error: " + id.error().text());
        } else {
            app->setAgentID(*id);
            app->setAgentStatus("online", "");
            app->log("agent online id=" + *id);
        }
        app->fireUpdate();
    });

    static int argc = 1;
    static char arg0[] = "velkor";
    static char* argv[] = {arg0, nullptr};
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("velkor");
    QObject dispatchTarget;
    setUIDispatchTarget(&dispatchTarget);

    auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("velkor"));
    const std::string storage = engineStorageDir();
    profile->setPersistentStoragePath(QString::fromStdString(storage));
    profile->setCachePath(QString::fromStdString(storage + "/cache"));
    auto* settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);

    // The page goes before its view's window, the window before the profile its pages use.
    auto dropWindow = [](mainWindow* w) {
        w->releasePage();
        delete w;
    };
    std::unique_ptr<mainWindow, decltype(dropWindow)> windowOwner(new mainWindow(profile.get(), *app), dropWindow);
    mainWindow* window = windowOwner.get();
    std::printf("[GUI] webview created\n");
    std::fflush(stdout);
    app->log("webview created");
    noteUpdatedStart(*app);
    window->setWindowTitle("VELKOR agent");
    QIcon icon(QPixmap::fromImage(QImage::fromData(QByteArray::fromStdString(resourceBytes(":/velkor/app_icon.png")))));
    window->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    window->placeAtStart();

    auto clipboard = desktopClipboard(*app);
    guiPorts ports;
    ports.dispatch = dispatchToUI;
    ports.evalMain = [window](const std::string& script, std::function<void(bool)> done) {
        QWebEnginePage* p = window->page();
        if (!p) return;
        if (!done) {
            p->runJavaScript(QString::fromStdString(script));
            return;
        }
        p->runJavaScript(QString::fromStdString(script), [done](const QVariant& v) { done(v.toBool()); });
    };
    ports.onPageState = [app](bool withAgentID) {
        markPageReady(false);
        const char* what = withAgentID ? "agent ID shown" : "page ready: first state applied";
        app->log(std::string("page: ") + what);
        std::printf("[GUI] %s\n", what);
        std::fflush(stdout);
    };
    ports.terminate = [] {
        markPageReady(true);
        dispatchToUI([] { QCoreApplication::exit(0); });
    };
    ports.showWindow = [window, app](bool show) {
        dispatchToUI([window, app, show] {
            // Hidden, the window comes back through the tray icon; without a tray it is only
            // minimised, so the task bar still brings it back.
            if (!show && !app->shuttingDown() && !QSystemTrayIcon::isSystemTrayAvailable()) window->minimize();
            else window->showWindow(show);
        });
    };
    ports.copyText = [clipboard](const std::string& text) { return copyViaClipboard(*clipboard, text); };
    // The loop's end (once more, in case the first request came before it ran) and the deadline.
    ports.exitProcess = [] {
        dispatchToUI([] { QCoreApplication::exit(0); });
        armExitDeadline(kExitLimit);
    };
    app->setPorts(ports);
    app->viewer().setFrameSink([app](const std::string& sid, std::string jpeg) { app->deliverFrame(sid, jpeg); });

    bindingDeps deps;
    deps.app = app;
    deps.clipboard = clipboard;
    deps.runTask = runOnWorker;
    deps.recordings = makeUserRecordingStore();
    deps.window.toggleCompact = [window] { window->toggleCompact(); };
    deps.window.minimize = [window] { window->minimize(); };
    deps.window.drag = [window] { window->startDrag(); };
    const bridgeRegistry registry = makeGuiBindings(deps);
    for (const auto& b : registry.bindings()) app->log("bind " + b.name);
    auto helped = startHelpedSide(*app, agent, *window, profile.get(), runOnWorker);
    auto* host = new bridgeHost(registry, runOnWorker, window);
    auto* channel = new QWebChannel(window->page());
    channel->registerObject(kHostObject, host);
    window->page()->setWebChannel(channel);
    QWebEngineScript shim;
    shim.setName("velkor-bridge");
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(false);
    shim.setSourceCode(QString::fromStdString(resourceBytes(":/qtwebchannel/qwebchannel.js") + "\n" +
                                              bridgeShimScript(registry, kHostObject)));
    window->page()->scripts().insert(shim);

    // The start-up push series cover the page's load time; the update task pushes on demand;
    // the signal task turns SIGINT/SIGTERM into a shutdown.
    TaskGroup shellTasks("shell");
    int exitCode = 0;
    auto folder = makePageFolder();
    if (!folder.ok()) {
        app->log("temp dir error: " + folder.error().text());
        exitCode = 1;
    } else {
        const std::string assets = *folder + "/assets";
        ::mkdir(assets.c_str(), 0755);
        const std::string index = assets + "/index.html";
        if (auto st = writeFileAtomic(index, html, 0644); !st.ok()) {
            app->log("write temp html error: " + st.error().text());
            window->page()->setUrl(QUrl("about:blank"));
        } else {
            app->log("html saved to " + index);
            // One push as soon as a document has loaded, ahead of the next tick of the series below.
            QObject::connect(window->page(), &QWebEnginePage::loadFinished, window, [app](bool ok) {
                if (ok) app->publishState();
            });
            window->page()->setUrl(QUrl::fromLocalFile(QString::fromStdString(index)));
        }

        for (auto [count, every] : {std::pair{6, 500}, std::pair{20, 250}}) {
            shellTasks.spawn("push-series", [app, count, every](std::stop_token st) {
                for (int i = 0; i < count; ++i) {
                    if (!sleepFor(st, std::chrono::milliseconds(every))) return;
                    app->publishState();
                }
            });
        }
        shellTasks.spawn("push", [app](std::stop_token st) {
            while (app->updateSignal().take(st)) app->publishState();
        });
        shellTasks.spawn("signals", [app, quit = app->quitToken()](std::stop_token st) {
            InterruptWatch watch;
            if (!watch.ok()) return;
            while (!st.stop_requested() && !quit.stop_requested()) {
                if (watch.wait(std::chrono::milliseconds(200))) {
                    app->shutdown();
                    dispatchToUI([] { QCoreApplication::exit(0); });
                    return;
                }
            }
        });

        QApplication::exec();
    }

    // The way out, whatever ended the loop: every owner stops what it started, in the order
    // of who calls whom, and the process ends through main.
    armExitDeadline(kExitLimit);
    markPageReady(true);
    // Recordings the page left open (the window closed under them) keep their whole parts.
    for (const auto& line : deps.recordings->closeAll()) app->log(line);
    // No more work for the UI thread: calls still queued are dropped, so a flow waiting for a
    // window gets its error at once.
    setUIDispatchTarget(nullptr);
    QCoreApplication::removePostedEvents(&dispatchTarget);
    shellTasks.stop();
    workers.stop();  // the bridge's operations and the agent's start: broker calls end within 100 ms
    agent->stop();
    agent->stopSessions(kSessionStopWait);  // each session ends its FFmpeg runs and its peer
    helped.reset();
    deleteHelpedWindows();
    windowOwner.reset();
    profile.reset();  // the page engine's storage reaches the disk here
    updateChecks.reset();
    agent.reset();
    owned.reset();  // the viewer console's connections and sessions, the recents refresh
    std::printf("[GUI] application ended\n");
    std::fflush(stdout);
    return exitCode;
}

}  // namespace velkor
