#pragma once
// Replacing the running executable with a verified download.
//
// The application cannot replace itself while it runs (Windows keeps the file locked; on Linux
// a half-written executable must never be started), so it starts an updater step and quits.
// The updater step (runSwap) waits for the application to exit, moves the executable to the
// old path, gives the download the executable's mode and moves it into place, starts the new
// build and waits for it to confirm its start. The old build stays at the old path until then;
// when the new build does not confirm within kStartLimit (or a move fails), the old build is
// put back and started again. What the step needs of the operating system is a swapSystem, so
// a platform adds a backend and keeps the plan.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace velkor {

// The files of one update, all in the executable's folder.
struct updateFiles {
    std::filesystem::path exe;   // the running executable
    std::filesystem::path next;  // the download ("velkor_agent_new")
    std::filesystem::path old;   // the previous build while the swap runs ("velkor_agent_old")
};
updateFiles updateFilesFor(const std::filesystem::path& exe);

struct swapPlan {
    long pid = 0;  // the application that must exit first
    updateFiles files;
    std::vector<std::string> restartArgs;  // arguments of the started build (without the program)
};

// The command line of the updater step after its program path, and back.
inline constexpr const char* kUpdaterModeFlag = "--velkor-update-swap";
std::vector<std::string> updaterArgs(const swapPlan& plan);
// `args` start with kUpdaterModeFlag.
Result<swapPlan> parseUpdaterArgs(const std::vector<std::string>& args);

inline constexpr int kMoveAttempts = 30;
inline constexpr auto kMoveRetryDelay = std::chrono::milliseconds(250);
inline constexpr auto kExitLimit = std::chrono::seconds(60);
inline constexpr auto kStartLimit = std::chrono::seconds(30);

class swapSystem {
public:
    virtual ~swapSystem() = default;
    // True once the process has exited (false when it still runs after `limit`).
    virtual bool waitExit(long pid, std::chrono::milliseconds limit) = 0;
    virtual bool exists(const std::filesystem::path& p) = 0;
    // Renames `from` to `to`, replacing `to`.
    virtual Status move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Gives `to` the permission bits of `from`.
    virtual Status copyMode(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual Status remove(const std::filesystem::path& p) = 0;
    // Starts the build and waits until it confirms its start; on failure the build is ended.
    // `note` is handed to the build for its log.
    virtual Status startConfirmed(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                  const std::string& note, std::chrono::milliseconds limit) = 0;
    // Starts the build without waiting for it.
    virtual Status start(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const std::string& note) = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;
    virtual void log(const std::string& line) = 0;
};

enum class swapOutcome {
    installed,   // the new build runs, the old one is gone
    putBack,     // the new build failed; the old one is back in place and started again
    notStarted,  // nothing was replaced (the application did not exit, or the first move failed)
    broken,      // the old build could not be put back (the log says where it is)
};

swapOutcome runSwap(const swapPlan& plan, swapSystem& sys);

}  // namespace velkor
