#pragma once
// Input injection on an X display through the XTEST extension.
#include <memory>
#include <string>

#include "core/log.h"
#include "services/input_injector.h"

namespace velkor {

// Opens its own connection to `displayName` (empty: $DISPLAY). Without a display or without
// XTEST the answer is a view-only injector (available() false) that ignores every event; that
// case is logged once per process and reason: "input: <reason>, input disabled (view-only)".
std::shared_ptr<InputInjector> makeXInputInjector(LogSink log, const std::string& displayName = "");

}  // namespace velkor
