/*
 * Opens X connections with their errors trapped; closing goes through the trap, so a lost
 * connection never ends the process.
 */
#include "platform/linux/x11/x11_handles.h"

#include "platform/linux/x11/x_error_trap.h"

namespace velkor::x11 {

void displayCloser::operator()(Display* d) const {
    if (!d) return;
    closeDisplay(d);
}

Result<displayPtr> openDisplay(const char* name) {
    Display* d = XOpenDisplay(name);
    if (!d) {
        // Names the requested display, else $DISPLAY, else "(unset)".
        const char* shown = name ? name : XDisplayName(nullptr);
        return Error(std::string("open X display ") + (shown && *shown ? shown : "(unset)") + ": cannot connect");
    }
    trapErrors(d);
    return displayPtr(d);
}

}  // namespace velkor::x11
