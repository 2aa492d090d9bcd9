/*
 * Frameless main window hosting the application's web view, switching between a compact and a full
 * placement in the work area of its screen and reporting the mode to the application. Without a
 * title bar it drags and minimizes on request, and resizes by catching left presses near its
 * corners through an application-wide event filter. A close from the window manager starts the
 * application's shutdown, and a close is accepted only once shutdown is under way.
 */
#include "desktop/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include "desktop/gui_app.h"

namespace velkor {
namespace {

screenRect toRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Maps a corner zone to the two edges a system resize moves; the client zone gives no edges.
Qt::Edges edgesOf(hitZone z) {
    switch (z) {
        case hitZone::topLeft: return Qt::TopEdge | Qt::LeftEdge;
        case hitZone::topRight: return Qt::TopEdge | Qt::RightEdge;
        case hitZone::bottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
        case hitZone::bottomRight: return Qt::BottomEdge | Qt::RightEdge;
        case hitZone::client: break;
    }
    return {};
}

}  // namespace

// Falls back through workAreaOrDefault when there is no primary screen.
screenRect primaryWorkArea() {
    QScreen* s = QGuiApplication::primaryScreen();
    return workAreaOrDefault(s ? toRect(s->availableGeometry()) : screenRect{});
}

mainWindow::mainWindow(QWebEngineProfile* profile, guiApp& app) : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Window), app_(app) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    view_->setPage(new QWebEnginePage(profile, view_));
    view_->setContextMenuPolicy(Qt::DefaultContextMenu);
    layout->addWidget(view_);
    setMinimumSize(400, 300);
    // Presses reach the web view's own child widgets first: watch them all for the corners.
    qApp->installEventFilter(this);
}

mainWindow::~mainWindow() { qApp->removeEventFilter(this); }

QWebEnginePage* mainWindow::page() const { return view_ ? view_->page() : nullptr; }

void mainWindow::releasePage() {
    // The page is the view's child and goes with it.
    delete view_;
    view_ = nullptr;
}

void mainWindow::place(const screenRect& r) {
    setGeometry(r.left, r.top, r.width, r.height);
    show();
}

void mainWindow::placeAtStart() {
    workArea_ = primaryWorkArea();
    place(compactPlacement(workArea_));
    compact_ = true;
    app_.setWindowModeState("compact");
}

// Uses the screen the window is on now, so a toggle after moving to another screen fits that
// screen.
screenRect mainWindow::workAreaOfWindow() const {
    QScreen* s = screen();
    if (!s) return primaryWorkArea();
    return workAreaOrDefault(toRect(s->availableGeometry()));
}

void mainWindow::toggleCompact() {
    // Does nothing before the native window exists.
    if (!windowHandle()) return;
    app_.log("window: toggle compact/full");
    workArea_ = workAreaOfWindow();
    if (compact_) {
        place(fullPlacement(workArea_));
        compact_ = false;
        app_.setWindowModeState("full");
        app_.log("window: expand to work area");
    } else {
        place(compactPlacement(workArea_));
        app_.log("window: compact mode");
        compact_ = true;
        app_.setWindowModeState("compact");
    }
}

void mainWindow::minimize() {
    if (windowHandle()) showMinimized();
}

void mainWindow::startDrag() {
    if (QWindow* w = windowHandle()) w->startSystemMove();
}

void mainWindow::showWindow(bool show) {
    if (!show) {
        hide();
        return;
    }
    this->show();
    showNormal();
    raise();
    activateWindow();
}

bool mainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        auto* w = qobject_cast<QWidget*>(watched);
        // The filter sees presses for every widget in the application, so only those inside this
        // window count. A press is consumed only when the system resize actually starts; otherwise
        // it goes on to the page.
        if (me->button() == Qt::LeftButton && w && w->window() == this && windowHandle()) {
            QPoint g = me->globalPosition().toPoint();
            hitZone z = cornerHitTest(toRect(frameGeometry()), g.x(), g.y());
            if (z != hitZone::client && windowHandle()->startSystemResize(edgesOf(z))) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void mainWindow::closeEvent(QCloseEvent* event) {
    // A close from outside the page (the window manager) ends the application like the page's own exit.
    if (app_.shuttingDown()) {
        event->accept();
        return;
    }
    // Ignored here while shutdown starts; a close arriving once shuttingDown is true is accepted
    // above.
    event->ignore();
    app_.shutdown();
}

}  // namespace velkor
