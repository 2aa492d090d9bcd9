#include "model.h"

#include <chrono>

namespace velkor::broker {

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string_view baseMachineId(std::string_view machineId) {
    auto colon = machineId.find(':');
    return colon == std::string_view::npos ? machineId : machineId.substr(0, colon);
}

bool isKnownSessionStatus(std::string_view s) {
    return s == status::kPending || s == status::kAccepted || s == status::kRejected || s == status::kFinished;
}

}  // namespace velkor::broker
