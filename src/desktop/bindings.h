#pragma once
// The 54 bindings of the main window, in registration order, wired to the application.
#include <functional>
#include <memory>

#include "desktop/bridge_table.h"
#include "desktop/gui_app.h"

namespace velkor {

class ClipboardService;

// Window actions the bindings call on the UI thread.
struct windowActions {
    std::function<void()> toggleCompact;
    std::function<void()> minimize;
    std::function<void()> drag;
};

struct bindingDeps {
    guiApp* app = nullptr;
    windowActions window;
    std::shared_ptr<ClipboardService> clipboard;  // may be null: clipboard calls answer an error
    // Runs work off the UI thread (the "task" and "later" operations).
    std::function<void(std::function<void()>)> runTask;
};

bridgeRegistry makeGuiBindings(const bindingDeps& deps);

}  // namespace velkor
