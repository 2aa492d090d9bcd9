/*
 * Puts the application's tray icon and its two-item menu on screen and keeps the icon's picture in
 * step with the state passed to showState. State changes may come from any thread. showState works
 * out the picture at once and queues setPicture onto the UI thread, which touches the tray only
 * when the picture differs. Menu and icon clicks end in bringMainWindow or in the application's
 * shutdown.
 */
#include "desktop/tray_icon.h"

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QWebEnginePage>

#include "desktop/gui_app.h"
#include "desktop/main_window.h"
#include "desktop/ui_dispatch.h"

namespace velkor {
namespace {

QIcon pictureIcon(trayPicture p) {
    QFile f(QString(":/velkor/pictures/%1.png").arg(trayPictureFile(p)));
    // A picture that cannot be read gives an empty icon rather than an error.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QIcon(QPixmap::fromImage(QImage::fromData(f.readAll())));
}

}  // namespace

trayIcon::trayIcon(guiApp& app, mainWindow& window, QObject* parent) : QObject(parent), app_(app), window_(window) {
    // Without a tray now the icon still exists: it appears when a tray starts later (a panel
    // that comes up after the application at login).
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        app_.log("systray: no system tray available; running without a tray icon until one appears");
    }
    icon_ = new QSystemTrayIcon(pictureIcon(trayPicture::normal), this);
    icon_->setToolTip("VELKOR agent");
    menu_ = new QMenu();
    QAction* open = menu_->addAction("Открыть");
    open->setToolTip("Показать окно");
    QAction* exit = menu_->addAction("Выход");
    exit->setToolTip("Закрыть агент");
    icon_->setContextMenu(menu_);
    QObject::connect(open, &QAction::triggered, this, [this] {
        app_.log("systray: open menu click");
        bringMainWindow();
    });
    QObject::connect(exit, &QAction::triggered, this, [this] {
        app_.log("systray: exit click");
        app_.shutdown();
    });
    // Only a plain click (Trigger) raises the window; context-menu, double and middle clicks do
    // nothing here.
    QObject::connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why != QSystemTrayIcon::Trigger) return;
        app_.log("systray: icon click");
        bringMainWindow();
    });
    icon_->show();
}

trayIcon::~trayIcon() {
    if (icon_) icon_->hide();
    // menu_ was made without a Qt parent, so it is deleted here; icon_ is a child of this object
    // and goes with it.
    delete menu_;
}

void trayIcon::showState(const std::string& agentStatus, const std::string& viewerStatus) {
    const trayPicture p = trayPictureFor(agentStatus, viewerStatus);
    // The queued call may run after this object is gone; the QPointer is then empty and the call
    // does nothing.
    QPointer<trayIcon> self(this);
    dispatchToUI([self, p] {
        if (self) self->setPicture(p);
    });
}

void trayIcon::setPicture(trayPicture p) {
    // shown_ makes the first call always set and log the picture, even for normal, which current_
    // starts at.
    if (shown_ && p == current_) return;
    shown_ = true;
    current_ = p;
    icon_->setIcon(pictureIcon(p));
    app_.log(std::string("systray: icon ") + trayPictureName(p));
}

void trayIcon::bringMainWindow() {
    window_.showWindow(true);
    if (QWebEnginePage* page = window_.page()) page->runJavaScript("window.focus && window.focus();");
}

}  // namespace velkor
