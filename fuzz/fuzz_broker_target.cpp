// The broker's request targets: path and query decoding of whatever a client sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "request_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path;
    std::map<std::string, std::string> query;
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    if (velkor::broker::parseTarget(target, path, query) && path.size() > target.size()) std::abort();
    return 0;
}
