#pragma once
// The desktop mode: builds the application, starts the agent, opens the main window with the
// embedded page and runs the UI loop on the calling thread until the application quits.
#include "system/startup_values.h"

namespace velkor {

// Answers the exit code (0 after an orderly quit).
int runGUI(const startupValues& values);

}  // namespace velkor
