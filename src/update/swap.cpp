#include "update/swap.h"

#include <cstdlib>

namespace velkor {
namespace {

Status moveWithRetries(swapSystem& sys, const std::filesystem::path& from, const std::filesystem::path& to) {
    Status last;
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
        last = sys.move(from, to);
        if (last.ok()) return last;
        if (attempt < kMoveAttempts) sys.sleep(kMoveRetryDelay);
    }
    return last;
}

// Puts the old build back at the executable's path and starts it with `why` for its log.
swapOutcome putBack(const swapPlan& plan, swapSystem& sys, const std::string& why) {
    const auto& f = plan.files;
    sys.log("update failed: " + why + "; putting the previous build back");
    if (auto st = moveWithRetries(sys, f.old, f.exe); !st.ok()) {
        sys.log("update: cannot put the previous build back: " + st.error().text() + " (it is at " + f.old.string() + ")");
        return swapOutcome::broken;
    }
    if (auto st = sys.start(f.exe, plan.restartArgs, "update failed: " + why); !st.ok())
        sys.log("update: restart of the previous build: " + st.error().text());
    return swapOutcome::putBack;
}

}  // namespace

updateFiles updateFilesFor(const std::filesystem::path& exe) {
    auto dir = exe.parent_path();
    return {exe, dir / "velkor_agent_new", dir / "velkor_agent_old"};
}

std::vector<std::string> updaterArgs(const swapPlan& plan) {
    std::vector<std::string> a{kUpdaterModeFlag, std::to_string(plan.pid), plan.files.exe.string(),
                               plan.files.next.string(), plan.files.old.string(), "--"};
    a.insert(a.end(), plan.restartArgs.begin(), plan.restartArgs.end());
    return a;
}

Result<swapPlan> parseUpdaterArgs(const std::vector<std::string>& args) {
    if (args.size() < 6 || args[0] != kUpdaterModeFlag || args[5] != "--")
        return Error("updater: want " + std::string(kUpdaterModeFlag) + " PID EXE NEW OLD -- ARGS...");
    swapPlan plan;
    char* end = nullptr;
    plan.pid = std::strtol(args[1].c_str(), &end, 10);
    if (args[1].empty() || *end != '\0' || plan.pid <= 0) return Error("updater: bad process ID " + args[1]);
    plan.files = {args[2], args[3], args[4]};
    for (const auto& p : {plan.files.exe, plan.files.next, plan.files.old})
        if (!p.is_absolute()) return Error("updater: not an absolute path: " + p.string());
    plan.restartArgs.assign(args.begin() + 6, args.end());
    return plan;
}

swapOutcome runSwap(const swapPlan& plan, swapSystem& sys) {
    const auto& f = plan.files;
    if (!sys.waitExit(plan.pid, kExitLimit)) {
        sys.log("update: process " + std::to_string(plan.pid) + " did not exit; nothing replaced");
        (void)sys.remove(f.next);
        return swapOutcome::notStarted;
    }
    if (!sys.exists(f.next)) {
        sys.log("update: " + f.next.string() + " is missing; nothing replaced");
        return swapOutcome::notStarted;
    }
    if (auto st = moveWithRetries(sys, f.exe, f.old); !st.ok()) {
        sys.log("update: move the running build aside: " + st.error().text() + "; nothing replaced");
        (void)sys.remove(f.next);
        if (auto s = sys.start(f.exe, plan.restartArgs, "update failed: " + st.error().text()); !s.ok())
            sys.log("update: restart: " + s.error().text());
        return swapOutcome::notStarted;
    }
    if (auto st = sys.copyMode(f.old, f.next); !st.ok()) {
        (void)sys.remove(f.next);
        return putBack(plan, sys, "mode of the new build: " + st.error().text());
    }
    if (auto st = moveWithRetries(sys, f.next, f.exe); !st.ok()) {
        (void)sys.remove(f.next);
        return putBack(plan, sys, "move the new build into place: " + st.error().text());
    }
    if (auto st = sys.startConfirmed(f.exe, plan.restartArgs, "update installed", kStartLimit); !st.ok()) {
        // The failed build goes; the old one takes its path again.
        if (auto rm = sys.remove(f.exe); !rm.ok()) sys.log("update: remove the failed build: " + rm.error().text());
        return putBack(plan, sys, "the new build did not start: " + st.error().text());
    }
    if (auto st = sys.remove(f.old); !st.ok()) sys.log("update: remove " + f.old.string() + ": " + st.error().text());
    sys.log("update: installed " + f.exe.string());
    return swapOutcome::installed;
}

}  // namespace velkor
