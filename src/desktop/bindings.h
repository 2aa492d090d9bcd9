#pragma once
// The 54 bindings of the main window, in registration order, wired to the application.
#include <functional>
#include <memory>

#include "desktop/bridge_table.h"
#include "desktop/gui_app.h"

namespace velkor {

class ClipboardService;
class RecordingStore;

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
    // The recordings and screenshots folders; null: the user's own (made by makeGuiBindings).
    std::shared_ptr<RecordingStore> recordings;
    // Runs work off the UI thread (the "task" and "later" operations).
    std::function<void(std::function<void()>)> runTask;
};

bridgeRegistry makeGuiBindings(const bindingDeps& deps);
// The store of the user's Videos/Velkor and Pictures/Velkor folders.
std::shared_ptr<RecordingStore> makeUserRecordingStore();

}  // namespace velkor
