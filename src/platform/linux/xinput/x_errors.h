#pragma once
// Xlib's default error handlers end the whole process. Our own X connections are registered
// here instead: protocol errors on them are counted and otherwise ignored (a requestor window
// that vanished mid-transfer is normal), and a lost connection marks the display dead rather
// than exiting. Displays not registered keep whatever handler was installed before.
#include <X11/Xlib.h>

#include <cstdint>

namespace velkor::x11 {

void trapErrors(Display* d);  // call right after XOpenDisplay
// XCloseDisplay for a trapped display. A connection that is already gone neither ends the
// process nor blocks: only its socket is closed.
void closeDisplay(Display* d);

// Protocol errors seen on `d` so far (XSync first to see those of requests just sent).
uint64_t errorCount(Display* d);
// True once the connection to the server is lost.
bool connectionLost(Display* d);

}  // namespace velkor::x11
