#pragma once
// Resolution of the identity values from the command line, the environment and the stored
// configuration: the first non-empty source wins.
#include "startup/flags.h"
#include "system/config.h"
#include "system/startup_values.h"

namespace velkor {

// In order: cached agent ID, client secret, machine ID, display name, base machine ID.
startupValues resolveStartupValues(const commandLine& cl, const appConfig& cfg, const startupSources& src);

}  // namespace velkor
