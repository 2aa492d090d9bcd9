// File-channel messages: the decoder takes any bytes, and what it accepts encodes and decodes
// again to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/file_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto msg = velkor::decodeFileMsg(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!msg) return 0;
    std::string again = velkor::encodeFileMsg(*msg);
    auto back = velkor::decodeFileMsg(again);
    if (!back || velkor::encodeFileMsg(*back) != again) std::abort();
    return 0;
}
