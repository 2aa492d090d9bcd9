#pragma once
// The process entry: command line, configuration, identity values, mode choice.
//
// Desktop mode when started with no argument at all or with -gui; headless mode otherwise.
// Exit codes: 0 normal end, 1 failed headless registration (or a fault caught by the exit
// guard in main), 2 command-line error.
#include <functional>
#include <string>
#include <vector>

#include "startup/headless.h"
#include "system/startup_values.h"

namespace velkor {

struct entryHooks {
    // The desktop: runGUI(brokerURL, name, baseMachineID, cachedAgentID, clientSecret). Answers
    // the exit code. The default prints that the desktop is not part of this build, answers 1.
    std::function<int(const startupValues&)> runDesktop;
    // Runs each session that headless mode accepted.
    headlessSessionRunner runHeadlessSession = unavailableSessionRunner();
    // Prepares what sessions need ahead of the first one (may be empty).
    std::function<void()> warmUpHeadless;
    std::string defaultBroker;
};

struct entryOutcome {
    int exitCode = 0;
};

// `argv` includes the program path.
entryOutcome runEntry(const std::vector<std::string>& argv, const entryHooks& hooks);

}  // namespace velkor
