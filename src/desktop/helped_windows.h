#pragma once
// The Qt windows of the helped side: the incoming-request window and the session banner. Each
// is a frameless, always-on-top window with a web view of its own, a page written to a fresh
// private folder, and the functions of its bridge registry bound into that page. The banner is
// shaped (a mask from the pure shape) and placed in the top-right corner of the work area.
#include <functional>

#include "desktop/helped_ports.h"

class QWebEngineProfile;

namespace velkor {

// Makes windows on the UI thread; from any other thread it waits (at most 15 s) for the UI
// thread to make one. Fails when the UI is not running. `profile` is read on the UI thread.
helpedWindowOpener makeHelpedWindowOpener(std::function<QWebEngineProfile*()> profile,
                                          std::function<void(std::function<void()>)> runTask);

// Deletes the windows still open, without their close handling (UI thread; before the profile
// their pages use goes).
void deleteHelpedWindows();

}  // namespace velkor
