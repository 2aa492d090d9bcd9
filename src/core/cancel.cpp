/*
 * Implements stoppable sleeps and the per-thread current stop token that StopScope swaps in and
 * restores.
 */
#include "core/cancel.h"

#include <utility>

namespace velkor {

bool sleepFor(std::stop_token token, std::chrono::milliseconds d) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    // The predicate never holds, so the wait ends only on stop or timeout, and the token's state
    // decides the result.
    cv.wait_for(lk, token, d, [] { return false; });
    return !token.stop_requested();
}

namespace {
thread_local std::stop_token tCurrentStop;
}

std::stop_token currentStopToken() { return tCurrentStop; }

StopScope::StopScope(std::stop_token token) : outer_(std::exchange(tCurrentStop, std::move(token))) {}

StopScope::~StopScope() { tCurrentStop = std::move(outer_); }

}  // namespace velkor
