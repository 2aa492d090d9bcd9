#include "webrtc/types.h"

namespace velkor::webrtc {

std::string_view toString(ConnectionState s) {
    switch (s) {
        case ConnectionState::New: return "new";
        case ConnectionState::Connecting: return "connecting";
        case ConnectionState::Connected: return "connected";
        case ConnectionState::Disconnected: return "disconnected";
        case ConnectionState::Failed: return "failed";
        case ConnectionState::Closed: return "closed";
    }
    return "unknown";
}

std::string_view toString(IceConnectionState s) {
    switch (s) {
        case IceConnectionState::New: return "new";
        case IceConnectionState::Checking: return "checking";
        case IceConnectionState::Connected: return "connected";
        case IceConnectionState::Completed: return "completed";
        case IceConnectionState::Failed: return "failed";
        case IceConnectionState::Disconnected: return "disconnected";
        case IceConnectionState::Closed: return "closed";
    }
    return "unknown";
}

std::string_view toString(IceGatheringState s) {
    switch (s) {
        case IceGatheringState::New: return "new";
        case IceGatheringState::Gathering: return "gathering";
        case IceGatheringState::Complete: return "complete";
    }
    return "unknown";
}

}  // namespace velkor::webrtc
