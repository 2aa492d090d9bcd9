#pragma once
// Faults that escape a guarded task are written to the crash log with a tag. The crash log
// itself belongs to start-up; services receive it as a callback.
#include <exception>
#include <functional>
#include <string_view>

#include "core/dropped_fault.h"

namespace velkor {

// writeCrashLog(tag, fault): appends one entry; never fails visibly.
using CrashLogFn = std::function<void(std::string_view tag, std::string_view fault)>;

// Runs `body`; a fault escaping it goes to `crashLog` under `tag` and `onFault` gives the answer.
template <class Body, class OnFault>
auto runGuarded(const CrashLogFn& crashLog, std::string_view tag, Body&& body, OnFault&& onFault) noexcept
    -> decltype(body()) {
    const char* fault = "unknown fault";
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            if (crashLog) crashLog(tag, e.what());
        } catch (...) {
            reportDroppedFault("crash log");
        }
        return onFault();
    } catch (...) {
        try {
            if (crashLog) crashLog(tag, fault);
        } catch (...) {
            reportDroppedFault("crash log");
        }
        return onFault();
    }
}

}  // namespace velkor
