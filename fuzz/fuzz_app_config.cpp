// The per-user "config.json": any content decodes to a record or an error, never a crash, and
// a decoded record survives its own file form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "system/config_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto cfg = velkor::decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!cfg.ok()) return 0;
    auto again = velkor::decodeConfig(velkor::encodeConfig(*cfg));
    if (!again.ok() || !(*again == *cfg)) std::abort();
    return 0;
}
