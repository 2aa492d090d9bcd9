// Control-channel input messages (mouse, keys, wheel, clipboard pushes).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/input_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)velkor::decodeInputCmd(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
