// The address-book file: the decoder takes any bytes; a decoded book cleans without fault, the
// clean book encodes and decodes again to itself, and cleaning it again changes nothing. The
// clean book also keeps its promises: byte limits on character boundaries, unique IDs, every
// folder reference naming a kept folder, and no cycle of parents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "viewer/address_book.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool cleanText(const std::string& s, size_t limit) {
    if (s.size() > limit) return false;
    if (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0xC0) return false;  // a cut lead byte
    return true;
}

void checkPromises(const velkor::addressBook& b) {
    using L = velkor::addressLimits;
    check(b.version >= 1);
    std::unordered_map<std::string, std::string> parent;
    for (const auto& f : b.folders) {
        check(!f.id.empty() && !f.name.empty() && cleanText(f.name, L::folderName) && cleanText(f.description, L::folderDescription));
        check(parent.emplace(f.id, f.parentId).second);
    }
    for (const auto& [id, p] : parent) {
        check(p.empty() || parent.count(p));
        // Every chain of parents ends at the top level.
        std::string at = id;
        for (size_t steps = 0; !at.empty(); ++steps) {
            check(steps <= parent.size());
            at = parent[at];
        }
    }
    std::unordered_set<std::string> ids;
    for (const auto& a : b.agents) {
        check(!a.id.empty() && ids.insert(a.id).second);
        check(a.folderId.empty() || parent.count(a.folderId));
        check(cleanText(a.name, L::agentName) && cleanText(a.notes, L::notes) && cleanText(a.systemOs, L::systemOs) &&
              cleanText(a.systemCpu, L::systemCpu) && cleanText(a.systemRam, L::systemRam) &&
              cleanText(a.systemIp, L::systemIp) && cleanText(a.systemType, L::systemType));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto book = velkor::decodeAddressBook(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!book) return 0;
    velkor::cleanAddressBook(*book);
    checkPromises(*book);
    const std::string text = velkor::encodeAddressBook(*book);
    auto back = velkor::decodeAddressBook(text);
    check(back.ok());
    velkor::cleanAddressBook(*back);
    check(*back == *book);
    return 0;
}
