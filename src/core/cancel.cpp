#include "core/cancel.h"

namespace velkor {

bool sleepFor(std::stop_token token, std::chrono::milliseconds d) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, token, d, [] { return false; });
}

}  // namespace velkor
