#pragma once
// The owner of an X display connection, used by every X11 backend of ours, and of what Xlib
// allocates.
#include "platform/linux/x11/x11_headers.h"

#include <memory>
#include <string>

#include "core/error.h"

namespace velkor::x11 {

struct displayCloser {
    void operator()(Display* d) const;  // untraps errors, then XCloseDisplay
};
using displayPtr = std::unique_ptr<Display, displayCloser>;

// Opens `name` (nullptr: $DISPLAY) with its errors trapped (counted, never fatal; see
// x_error_trap.h). The only place our backends call XOpenDisplay.
Result<displayPtr> openDisplay(const char* name = nullptr);

// Anything allocated by Xlib and released with XFree.
struct xFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

}  // namespace velkor::x11
