// velkor: the agent and viewer executable.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "startup/crash_log.h"
#include "startup/entry.h"

#ifndef VELKOR_DEFAULT_BROKER
#define VELKOR_DEFAULT_BROKER "http://127.0.0.1:8480"
#endif

int main(int argc, char** argv) {
    velkor::entryOutcome outcome{1, false};
    auto fault = velkor::runGuarded(velkor::kCrashTagMain, [&] {
        std::vector<std::string> args(argv, argv + argc);
        velkor::entryHooks hooks;
        hooks.defaultBroker = VELKOR_DEFAULT_BROKER;
        // The agent session plugs in here: hooks.runHeadlessSession = <runs the WebRTC answerer>.
        outcome = velkor::runEntry(args, hooks);
    });
    if (fault) {
        std::fprintf(stderr, "velkor: fatal error: %s (written to %s)\n", fault->c_str(),
                     velkor::crashLogPath().c_str());
        return 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Session tasks still running are not waited for; leave without tearing down under them.
    if (outcome.tasksLeftRunning) std::_Exit(outcome.exitCode);
    return outcome.exitCode;
}
