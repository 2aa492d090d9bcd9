#pragma once
// Display geometry of one X connection, from RandR monitors.
#include "platform/linux/x11/x11_headers.h"

#include <vector>

#include "platform/screen.h"

namespace velkor::x11 {

// Active RandR monitors in server order (the primary first when there is one); the root window
// as one display when RandR lists none or is missing.
std::vector<displayBounds> monitorsOf(Display* d);
// (0, 0, root width, root height).
displayBounds rootBoundsOf(Display* d);
// The primary monitor's size (else the first monitor's, else the root's).
screenDimensions primarySizeOf(Display* d);

}  // namespace velkor::x11
