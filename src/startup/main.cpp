// velkor: the agent and viewer executable.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/answerer.h"
#include "system/crash_log.h"
#include "startup/entry.h"
#include "update/update_platform.h"
#ifdef VELKOR_HAVE_DESKTOP
#include "desktop/run_gui.h"
#endif

#ifndef VELKOR_DEFAULT_BROKER
#define VELKOR_DEFAULT_BROKER "http://127.0.0.1:8480"
#endif

int main(int argc, char** argv) {
    // A child (FFmpeg) that exits while we write to its pipe answers EPIPE; never a fatal signal.
    std::signal(SIGPIPE, SIG_IGN);
    velkor::captureUpdateHandoff();
    if (argc > 1 && std::string(argv[1]) == velkor::kUpdaterModeFlag)
        return velkor::runUpdaterMode(std::vector<std::string>(argv + 1, argv + argc));
    velkor::entryOutcome outcome{1};
    auto fault = velkor::runGuarded(velkor::kCrashTagMain, [&] {
        std::vector<std::string> args(argv, argv + argc);
        velkor::entryHooks hooks;
        hooks.defaultBroker = VELKOR_DEFAULT_BROKER;
        // The headless sessions' desktop and services; runEntry joins every session before it
        // returns, and the context closes its connections as this scope ends.
        auto context = std::make_shared<const velkor::AgentContext>();
        hooks.runHeadlessSession = [context](std::stop_token stop, const velkor::answererArgs& a) {
            return velkor::runWebRTCAnswerer(*context, a.http, a.brokerURL, a.sessionID, a.agentID, a.clientSecret,
                                             {}, {}, stop);
        };
        hooks.warmUpHeadless = velkor::warmUpSessionStack;
#ifdef VELKOR_HAVE_DESKTOP
        hooks.runDesktop = velkor::runGUI;
#endif
        outcome = velkor::runEntry(args, hooks);
    });
    if (fault) {
        std::fprintf(stderr, "velkor: fatal error: %s (written to %s)\n", fault->c_str(),
                     velkor::crashLogPath().c_str());
        return 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return outcome.exitCode;
}
