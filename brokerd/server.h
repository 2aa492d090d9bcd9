#pragma once
// Runs the broker until SIGINT or SIGTERM: opens the data folder and the store, loads the
// state, listens, and keeps the periodic work going (pending expiry, heartbeat flushes, picking
// up admin changes, log flushes).
#include "config.h"

namespace velkor::broker {

// Answers the process exit code.
int runServer(const Config& config);

}  // namespace velkor::broker
