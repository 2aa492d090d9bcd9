#pragma once
// The X headers this backend uses. Xlib defines `Status` as a macro, which would swallow our
// own velkor::Status, so it is removed once every X header has been read.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status
