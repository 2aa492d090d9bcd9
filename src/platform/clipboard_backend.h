#pragma once
// Access to the local system clipboard. The Linux backend (platform/linux/xclipboard) runs its
// own thread and X connection; tests use an in-memory fake.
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
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/log.h"

namespace velkor {

// One reading of a clipboard.
struct clipboardState {
    uint32_t Seq = 0;          // change counter of the clipboard at the reading
    std::string Kind;          // "files", "text" or empty
    std::string Text;
    std::vector<std::string> Files;
    std::string Error;         // why the clipboard could not be read
};

// The content hash both sides use to recognise echoes. 64-bit FNV-1a over: the kind's bytes;
// for "files" each path trimmed of white space and not empty as one zero byte plus its bytes;
// for any other kind the text's bytes as they are.
uint64_t clipboardHash(std::string_view kind, std::string_view text, const std::vector<std::string>& files);

class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    virtual clipboardState read(std::stop_token stop = {}) = 0;
    virtual uint32_t sequence() = 0;
    virtual Status setText(std::string_view text) = 0;
    virtual Status setFiles(const std::vector<std::string>& paths) = 0;
    virtual Status clear() = 0;
};

// The clipboard of the desktop `displayName` (empty: the default, on X11 $DISPLAY), on a
// connection of its own. Fails when the desktop cannot be reached.
Result<std::shared_ptr<ClipboardBackend>> openClipboardBackend(LogSink log, const std::string& displayName = "");

}  // namespace velkor
