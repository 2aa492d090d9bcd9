#include "viewer/webm_tail.h"

#include <optional>

namespace velkor {
namespace {

constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;

// The segment's own children: an element of a cluster of unknown size ends at one of these.
bool isSegmentChild(uint32_t id) {
    switch (id) {
        case 0x114D9B74:  // SeekHead
        case 0x1549A966:  // Info
        case 0x1654AE6B:  // Tracks
        case kCluster:
        case 0x1C53BB6B:  // Cues
        case 0x1941A469:  // Attachments
        case 0x1043A770:  // Chapters
        case 0x1254C367:  // Tags
            return true;
        default:
            return false;
    }
}

struct header {
    uint32_t id = 0;
    uint64_t size = 0;
    bool unknownSize = false;
    uint64_t body = 0;  // offset of the element's data
    uint64_t end() const { return body + size; }
};

// The element header at `at`; nothing when it is not whole or not valid.
std::optional<header> readHeader(const ReadAt& read, uint64_t at, uint64_t fileSize) {
    if (at >= fileSize) return std::nullopt;
    const std::string b = read(at, 12);
    if (b.empty()) return std::nullopt;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
    size_t idLen = 1;
    while (idLen <= 4 && !(byte(0) & (0x80 >> (idLen - 1)))) ++idLen;
    if (idLen > 4 || b.size() < idLen + 1) return std::nullopt;
    header h;
    for (size_t i = 0; i < idLen; ++i) h.id = (h.id << 8) | byte(i);
    const uint8_t first = byte(idLen);
    size_t sizeLen = 1;
    while (sizeLen <= 8 && !(first & (0x80 >> (sizeLen - 1)))) ++sizeLen;
    if (sizeLen > 8 || b.size() < idLen + sizeLen) return std::nullopt;
    uint64_t v = first & (0xFF >> sizeLen);
    bool allOnes = v == (0xFFu >> sizeLen);
    for (size_t i = 1; i < sizeLen; ++i) {
        v = (v << 8) | byte(idLen + i);
        allOnes = allOnes && byte(idLen + i) == 0xFF;
    }
    h.unknownSize = allOnes;
    h.size = allOnes ? 0 : v;
    h.body = at + idLen + sizeLen;
    return h;
}

}  // namespace

webmCut wholeWebmLength(const ReadAt& read, uint64_t size) {
    webmCut cut;
    auto ebml = readHeader(read, 0, size);
    if (!ebml || ebml->id != kEbml || ebml->unknownSize || ebml->end() > size) return cut;
    auto segment = readHeader(read, ebml->end(), size);
    if (!segment || segment->id != kSegment) return cut;
    cut.webm = true;
    const uint64_t segmentEnd = segment->unknownSize ? size : std::min(size, segment->end());
    uint64_t at = segment->body;
    uint64_t blocks = 0;
    bool inCluster = false;  // inside a cluster of unknown size
    while (at < segmentEnd) {
        auto h = readHeader(read, at, segmentEnd);
        if (!h) break;
        if (h->id == kCluster && h->unknownSize) {
            inCluster = true;
            at = h->body;
            continue;
        }
        if (inCluster && isSegmentChild(h->id)) inCluster = false;
        if (h->unknownSize || h->end() > segmentEnd) break;
        at = h->end();
        // A cluster of known size counts as one block: it is whole or not at all.
        if ((inCluster && (h->id == kSimpleBlock || h->id == kBlockGroup)) || h->id == kCluster) {
            cut.length = at;
            cut.blocks = ++blocks;
        }
    }
    return cut;
}

}  // namespace velkor
