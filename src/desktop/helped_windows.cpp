/*
 * Builds and drives the helped side's web-view windows. writePage puts a request's page into a
 * fresh folder under the user's private temp dir. createOnUI then makes a helpedWindowWidget that
 * loads that page through a web channel exposing the request's bindings as velkorHost, and places
 * and shows it. Callers hold only a qtHelpedWindow, whose calls are posted to the UI thread and do
 * nothing once the widget is gone. makeHelpedWindowOpener runs createOnUI directly on the UI
 * thread and otherwise posts it and waits up to kCreateLimit; liveWindows tracks every undeleted
 * widget for deleteHelpedWindows.
 */
#include "desktop/helped_windows.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>

#include "core/fs.h"
#include "desktop/bridge_host.h"
#include "desktop/helped_geometry.h"
#include "desktop/main_window.h"
#include "desktop/ui_dispatch.h"
#include "services/clipboard_folder.h"

namespace velkor {
namespace {

// How long a caller off the UI thread waits for its window before giving up; a window made after
// that is closed by the posted task.
constexpr auto kCreateLimit = std::chrono::seconds(15);

// False also when no application instance exists, so such calls take the posting path instead of
// building widgets directly.
bool onUIThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Reads a Qt resource whole; an unreadable path yields an empty string, so the shim then lacks the
// channel library rather than the window failing to open.
std::string qtResource(const char* path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray b = f.readAll();
    return {b.constData(), static_cast<size_t>(b.size())};
}

// Unites one rounded rectangle per entry; the ellipse sizes are halved because addRoundedRect
// takes radii. E.g. left 0, top 0, right 300, bottom 40, ellipseW 16 gives a 300x40 rect with
// 8-pixel corners. An empty shape gives an empty region.
QRegion shapeRegion(const std::vector<roundRect>& shape) {
    QRegion region;
    for (const auto& r : shape) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r.left, r.top, r.right - r.left, r.bottom - r.top), r.ellipseW / 2.0, r.ellipseH / 2.0);
        region = region.united(QRegion(path.toFillPolygon().toPolygon()));
    }
    return region;
}

class helpedWindowWidget;
// Widgets not yet destroyed: the constructor inserts and the destructor erases, so
// deleteHelpedWindows reaches windows no caller holds any more.
std::set<helpedWindowWidget*>& liveWindows() {  // UI thread only
    static std::set<helpedWindowWidget*> live;
    return live;
}

class helpedWindowWidget : public QWidget {
public:
    // Deletes itself on close, and is translucent so the banner's mask and the page's transparent
    // background show the desktop beneath.
    helpedWindowWidget(helpedWindowRequest req, std::string folder)
        : QWidget(nullptr, windowFlagsFor(req.kind)), req_(std::move(req)), folder_(std::move(folder)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QString::fromStdString(req_.title));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new QWebEngineView(this);
        layout->addWidget(view_);
        liveWindows().insert(this);
    }

    // Runs on close through WA_DeleteOnClose or from deleteHelpedWindows; either way the folder
    // made by writePage is removed with the window, errors ignored.
    ~helpedWindowWidget() override {
        liveWindows().erase(this);
        delete view_;  // the page goes before the folder it was loaded from
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // The channel and the shim are set before setUrl so the bridge object and the qwebchannel
    // library exist at document creation, before the page's own scripts run. The host is parented
    // to the widget and the channel to the page, so both go with the window.
    void load(QWebEngineProfile* profile, const std::function<void(std::function<void()>)>& runTask) {
        auto* page = new QWebEnginePage(profile, view_);
        page->setBackgroundColor(Qt::transparent);
        view_->setPage(page);
        view_->setContextMenuPolicy(Qt::NoContextMenu);
        auto* host = new bridgeHost(*req_.bindings, runTask, this);
        auto* channel = new QWebChannel(page);
        channel->registerObject("velkorHost", host);
        page->setWebChannel(channel);
        QWebEngineScript shim;
        shim.setName("velkor-bridge");
        shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
        shim.setWorldId(QWebEngineScript::MainWorld);
        shim.setRunsOnSubFrames(false);
        // The injected source is Qt's channel library followed by the script binding each
        // registered function to the velkorHost object.
        shim.setSourceCode(QString::fromStdString(qtResource(":/qtwebchannel/qwebchannel.js") + "\n" +
                                                  bridgeShimScript(*req_.bindings, "velkorHost")));
        page->scripts().insert(shim);
        page->setUrl(QUrl::fromLocalFile(QString::fromStdString(folder_ + "/" + req_.fileName)));
    }

    // The incoming window only gets its rectangle; the banner also gets a mask recomputed from its
    // new size, so collapsing changes both its place and its outline.
    void place(bool collapsed) {
        const screenRect work = primaryWorkArea();
        if (req_.kind == helpedWindowKind::incoming) {
            const screenRect r = incomingPlacement(work);
            setGeometry(r.left, r.top, r.width, r.height);
            return;
        }
        const screenRect r = bannerPlacement(work, collapsed);
        setGeometry(r.left, r.top, r.width, r.height);
        setMask(shapeRegion(bannerShape(width(), height(), collapsed)));
    }

    void runScript(const std::string& script) {
        // Does nothing once the view has no page.
        if (QWebEnginePage* p = view_ ? view_->page() : nullptr) p->runJavaScript(QString::fromStdString(script));
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        // The exchange makes onClosed run at most once if several close events arrive; deletion
        // through deleteHelpedWindows skips this handler altogether.
        if (!closed_.exchange(true) && req_.onClosed) req_.onClosed();
        e->accept();
    }

private:
    static Qt::WindowFlags windowFlagsFor(helpedWindowKind kind) {
        Qt::WindowFlags f = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
        // The banner stays out of the task bar; the request is a window of its own there.
        return f | (kind == helpedWindowKind::banner ? Qt::Tool : Qt::Window);
    }

    helpedWindowRequest req_;
    std::string folder_;
    QWebEngineView* view_ = nullptr;
    std::atomic<bool> closed_{false};
};

// The handle given to callers. Each method only posts to the UI thread and returns; the QPointer
// is null once the widget is deleted, so calls after close or deleteHelpedWindows are dropped
// there.
class qtHelpedWindow final : public helpedWindow {
public:
    explicit qtHelpedWindow(helpedWindowWidget* w) : w_(w) {}
    void runScript(const std::string& script) override {
        dispatchToUI([w = w_, script] {
            if (w) w->runScript(script);
        });
    }
    void setCollapsed(bool collapsed) override {
        dispatchToUI([w = w_, collapsed] {
            if (w) w->place(collapsed);
        });
    }
    void close() override {
        dispatchToUI([w = w_] {
            if (w) w->close();
        });
    }

private:
    QPointer<helpedWindowWidget> w_;
};

// mkdtemp replaces the trailing XXXXXX with a unique suffix in place and creates the folder; a
// failed page write removes that folder again. Returns the folder path.
Result<std::string> writePage(const helpedWindowRequest& req) {
    auto base = userPrivateTempDir();
    if (!base.ok()) return base.error();
    std::string folder = *base + "/" + req.folderPrefix + "XXXXXX";
    if (!::mkdtemp(folder.data())) return Error(folder + ": " + errnoText(errno));
    if (auto st = writeFileAtomic(folder + "/" + req.fileName, req.html, 0644); !st.ok()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return st.error();
    }
    return folder;
}

// UI thread only. A request without bindings gets an empty registry because load dereferences it.
// Only the incoming window is activated; the banner is shown and raised without taking focus.
Result<std::shared_ptr<helpedWindow>> createOnUI(QWebEngineProfile* profile, helpedWindowRequest req,
                                                 const std::function<void(std::function<void()>)>& runTask) {
    if (!profile) return Error("webview init failed");
    if (!req.bindings) req.bindings = std::make_shared<bridgeRegistry>();
    auto folder = writePage(req);
    if (!folder.ok()) return folder.error();
    const bool banner = req.kind == helpedWindowKind::banner;
    auto* w = new helpedWindowWidget(std::move(req), *folder);
    w->load(profile, runTask);
    w->place(false);
    w->show();
    w->raise();
    if (!banner) w->activateWindow();
    return std::shared_ptr<helpedWindow>(std::make_shared<qtHelpedWindow>(w));
}

}  // namespace

void deleteHelpedWindows() {
    // Iterates a copy because each delete erases itself from the live set in the destructor.
    const auto live = liveWindows();
    for (helpedWindowWidget* w : live) delete w;
}

helpedWindowOpener makeHelpedWindowOpener(std::function<QWebEngineProfile*()> profile,
                                          std::function<void(std::function<void()>)> runTask) {
    // Off the UI thread the creation is posted and this thread blocks on a future. answer makes
    // sure the future is set: by the posted task, or by ~answer with an error when the task is
    // destroyed without running, so the caller does not sit out the whole limit.
    return [profile, runTask](helpedWindowRequest req) -> Result<std::shared_ptr<helpedWindow>> {
        if (onUIThread()) return createOnUI(profile(), std::move(req), runTask);
        using outcome = Result<std::shared_ptr<helpedWindow>>;
        // Answers exactly once: with the made window, or with an error when the UI thread
        // dropped the call (not running, or ending).
        struct answer {
            std::promise<outcome> promise;
            std::atomic<bool> given{false};
            std::atomic<bool> abandoned{false};
            void give(outcome o) {
                if (!given.exchange(true)) promise.set_value(std::move(o));
            }
            ~answer() { give(Error("the window system is not running")); }
        };
        auto a = std::make_shared<answer>();
        auto future = a->promise.get_future();
        dispatchToUI([a, profile, runTask, req = std::move(req)]() mutable {
            auto made = createOnUI(profile(), std::move(req), runTask);
            if (a->abandoned && made.ok()) (*made)->close();  // the caller gave up waiting
            a->give(std::move(made));
        });
        // Dropping this strong reference leaves the posted task as the only owner, so a discarded
        // task runs ~answer and delivers the error.
        std::weak_ptr<answer> weak = a;
        a.reset();
        if (future.wait_for(kCreateLimit) != std::future_status::ready) {
            // The flag tells a task still to run to close the window it makes, since nobody will
            // receive it.
            if (auto still = weak.lock()) still->abandoned = true;
            return Error("window creation timed out");
        }
        return future.get();
    };
}

}  // namespace velkor
