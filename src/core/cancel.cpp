#include "core/cancel.h"

namespace velkor {

bool sleepFor(std::stop_token token, std::chrono::milliseconds d) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    cv.wait_for(lk, token, d, [] { return false; });
    return !token.stop_requested();
}

}  // namespace velkor
