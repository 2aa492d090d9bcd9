#pragma once
// The main window: frameless, a web view filling it, resizable only by its four corners, moved
// by the page through the bridge. Compact mode is half the work area (at least 800x600),
// centred; full mode covers the work area.
#include <QWidget>

#include "desktop/placement.h"

class QWebEngineView;
class QWebEngineProfile;
class QWebEnginePage;

namespace velkor {

class guiApp;

class mainWindow : public QWidget {
    Q_OBJECT
public:
    mainWindow(QWebEngineProfile* profile, guiApp& app);
    ~mainWindow() override;

    QWebEnginePage* page() const;
    QWebEngineView* view() const { return view_; }

    // Start-up placement on the primary screen's work area, compact.
    void placeAtStart();
    void toggleCompact();
    void minimize();
    void startDrag();
    void showWindow(bool show);
    // Deletes the view and its page (before the profile goes).
    void releasePage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    screenRect workAreaOfWindow() const;
    void place(const screenRect& r);

    guiApp& app_;
    QWebEngineView* view_ = nullptr;
    bool compact_ = true;
    screenRect workArea_;
};

// The work area (QScreen::availableGeometry) of the primary screen, 1280x720 when unknown.
screenRect primaryWorkArea();

}  // namespace velkor
