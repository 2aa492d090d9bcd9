#pragma once
// Access to the local system clipboard. The X11 implementation (platform/linux/xclipboard)
// runs its own thread and X connection; tests use an in-memory fake.
//
// Contract:
// - read() answers the content with the change counter taken at the reading. Files win over
//   text. An owner that does not answer gives a state with Error set.
// - sequence() changes on every change of the clipboard, our own writes included, and is never 0
//   (a poller starting at 0 sees the first reading as new).
// - setText/setFiles replace the content; clear() leaves the clipboard empty. Paths reach setFiles
//   already checked (not blank, no zero character).
// - Every call may come from any thread and returns within a bounded time; `stop` (when given)
//   abandons the wait early, with an error.
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "services/clipboard_state.h"

namespace velkor {

class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    virtual clipboardState read(std::stop_token stop = {}) = 0;
    virtual uint32_t sequence() = 0;
    virtual Status setText(std::string_view text) = 0;
    virtual Status setFiles(const std::vector<std::string>& paths) = 0;
    virtual Status clear() = 0;
};

}  // namespace velkor
