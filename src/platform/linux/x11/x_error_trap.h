#pragma once
// The one X error trap of our backends. Xlib's default error handlers end the whole process;
// every connection opened through x11::openDisplay (x11_handles.h) is registered here instead: protocol errors on them are counted and otherwise ignored (a requestor window
// that vanished mid-transfer is normal), and a lost connection marks the display dead rather
// than exiting. Displays not registered keep whatever handler was installed before.
#include "platform/linux/x11/x11_headers.h"

#include <cstdint>

namespace velkor::x11 {

void trapErrors(Display* d);  // right after XOpenDisplay (x11::openDisplay does it)
// XCloseDisplay for a trapped display. A connection that is already gone neither ends the
// process nor blocks: only its socket is closed.
void closeDisplay(Display* d);

// Protocol errors seen on `d` so far (XSync first to see those of requests just sent).
uint64_t errorCount(Display* d);
// True once the connection to the server is lost.
bool connectionLost(Display* d);

}  // namespace velkor::x11
