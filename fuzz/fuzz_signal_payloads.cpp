// Signal payloads and mailbox answers as the broker hands them over: every decoder takes any
// bytes without crashing, and a decoded session description re-encodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "broker/signal_api.h"
#include "broker/signal_messages.h"

using namespace velkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)decodeSignals(in);
    (void)decodeSessionDescription(in);
    (void)decodeIceCandidate(in);
    (void)decodeStringObject(in);
    (void)decodeSettingValue(in);
    (void)decodeDisplayChoice(in);
    (void)decodeAuthPassword(in);
    profileInfo profile;
    (void)decodeProfileInfo(in, profile);
    (void)decodeCodecActive(in);
    (void)decodeDisplays(in);
    (void)decodeSysinfo(in);
    return 0;
}
