#pragma once
// The tray icon: one of four pictures for the application's state, a left click brings the
// main window to the front, the menu offers "Открыть" and "Выход". Without a system tray the
// application runs on without one (logged once).
#include <QObject>
#include <QSystemTrayIcon>

#include "desktop/tray_rule.h"

class QMenu;

namespace velkor {

class guiApp;
class mainWindow;

class trayIcon : public QObject {
public:
    trayIcon(guiApp& app, mainWindow& window, QObject* parent = nullptr);
    ~trayIcon() override;

    // From any thread: shows the picture for this state (only changes reach the tray).
    void showState(const std::string& agentStatus, const std::string& viewerStatus);

private:
    void setPicture(trayPicture p);
    void bringMainWindow();

    guiApp& app_;
    mainWindow& window_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    bool shown_ = false;
    trayPicture current_ = trayPicture::normal;
};

}  // namespace velkor
