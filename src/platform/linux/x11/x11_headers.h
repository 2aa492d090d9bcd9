#pragma once
// Every X header our X11 backends use, all read here. Xlib defines `Status` as a macro, which would
// swallow velkor::Status, so it is removed once every X header has been read.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#undef Status
