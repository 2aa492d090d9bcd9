#pragma once
// Headless agent: registers with the broker, sends heartbeats, accepts every pending session
// (or, with an access password, each whose viewer sent it: headless_gate.h) and runs each
// accepted session on a task of its own, until SIGINT or SIGTERM. Everything goes to standard
// output, flushed line by line.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "agent/answerer_args.h"
#include "core/error.h"

namespace velkor {

// Runs one accepted session to its end on the session's own task (no log or status sink: its
// lines go to standard output). `stop` is requested when the process exits. An error is
// printed as "webrtc answerer error: <sid> <error>".
using headlessSessionRunner = std::function<Status(std::stop_token stop, const answererArgs& args)>;

// Until the WebRTC session is wired in: every session fails to start with a clear error.
headlessSessionRunner unavailableSessionRunner();

struct headlessOptions {
    std::string brokerURL;
    std::string name;
    std::string machineID;
    std::string clientSecret;
    // Empty: every pending session is accepted.
    std::string accessPassword;
    headlessSessionRunner runSession = unavailableSessionRunner();
    // Run once on a task of its own after registration, so the first session starts sooner.
    std::function<void()> warmUp;
    std::chrono::milliseconds heartbeatEvery{30000};
    std::chrono::milliseconds sessionsEvery{2000};
    // How long the exit waits for session tasks that were asked to stop before reporting them
    // (they are still waited for).
    std::chrono::milliseconds sessionStopWait{1500};
};

struct headlessOutcome {
    int exitCode = 0;
};

headlessOutcome runHeadless(const headlessOptions& opts);

}  // namespace velkor
