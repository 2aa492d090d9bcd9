#pragma once
// Whether the window system the page engine will use can be reached, asked before Qt starts
// (Qt ends the process when its platform plug-in cannot connect).
#include <string>

namespace velkor {

// Empty when reachable, else why not. Only the X11 platform is checked; a platform chosen with
// QT_QPA_PLATFORM (e.g. "offscreen") is taken as given.
std::string displayProblem();

}  // namespace velkor
