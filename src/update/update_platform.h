#pragma once
// What an update needs of the operating system, one implementation per platform
// (linux_update.cpp). The swap's plan itself is platform-free (swap.h).
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "update/swap.h"

namespace velkor {

std::filesystem::path runningExecutable();
// The running process's arguments without the program path.
std::vector<std::string> runningArguments();

// An executable this user may not replace (installed by the system's package manager, or in a
// folder the user cannot write) is never touched: the answer says why.
Status checkReplaceable(const std::filesystem::path& exe);

// Starts the updater step (this executable in updater mode, detached from this process).
Status launchUpdater(const swapPlan& plan);

// The updater step's entry: `args` start with kUpdaterModeFlag. Answers the exit code.
int runUpdaterMode(const std::vector<std::string>& args);

// First thing in main (before any thread): takes what an updater handed this build (the
// confirmation pipe, the note) out of the environment, so nothing this build starts inherits it.
void captureUpdateHandoff();
// In a build the updater started: tells the updater that the build is up (once; later calls
// and builds not started by an updater do nothing).
void confirmUpdatedStart();
// The updater's note for this build's log ("update installed", "update failed: ..."), once.
std::string takeUpdateNote();

}  // namespace velkor
