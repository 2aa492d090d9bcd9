/*
 * Computes the FNV-1a content hash of a clipboard reading.
 */
#include "platform/clipboard_backend.h"

#include "core/strings.h"

namespace velkor {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

void fnv(uint64_t& h, std::string_view bytes) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
}

}  // namespace

uint64_t clipboardHash(std::string_view kind, std::string_view text, const std::vector<std::string>& files) {
    uint64_t h = kFnvOffset;
    fnv(h, kind);
    if (kind == "files") {
        for (const auto& f : files) {
            std::string p = trim(f);
            if (p.empty()) continue;
            // The zero byte before each path keeps ["ab"] and ["a", "b"] from hashing alike. Blank
            // paths add nothing, so they do not change the hash.
            fnv(h, std::string_view("\0", 1));
            fnv(h, p);
        }
    } else {
        fnv(h, text);
    }
    return h;
}

}  // namespace velkor
