#pragma once
// JPEG pictures as chunk messages on the control channel, and their reassembly.
//
// One message: kind (1 byte, 0x01), frame id (u32), chunk index (u16), chunk count (u16), all
// little-endian, then 1..16375 bytes of the JPEG file from index * 16375 on. So a message is
// at most 16,384 bytes; count = ceil(length / 16375).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::media {

constexpr size_t kJpegChunkHeader = 9;
constexpr size_t kJpegChunkData = 16375;
constexpr uint8_t kJpegChunkKind = 0x01;

// The chunk messages of one picture (none for an empty one, none when the picture would need
// more than 65535 chunks).
std::vector<std::string> makeJpegChunks(uint32_t frameId, std::string_view jpeg);

struct jpegChunk {
    uint32_t frameId = 0;
    uint16_t index = 0;
    uint16_t count = 0;
    std::string_view data;  // points into the message
};
// A binary message longer than 8 bytes whose first byte is 0x01; else nullopt.
std::optional<jpegChunk> parseJpegChunk(std::string_view message);

// Viewer-side reassembly. Chunks may arrive in any order and more than once; a picture is
// handed on once, when its last missing chunk arrives. A chunk count that changes under the
// same frame id starts the picture over.
//
// Incomplete pictures are bounded: completing a picture drops the incomplete ones older than
// it, and at most kMaxPending pictures / kMaxPendingBytes of chunk data are held (the oldest
// pictures go first).
class frameAssembler {
public:
    static constexpr size_t kMaxPending = 8;
    static constexpr size_t kMaxPendingBytes = 64 * 1024 * 1024;

    // The whole JPEG when this chunk completed its picture.
    std::optional<std::string> pushChunk(uint32_t frameId, uint16_t index, uint16_t count, std::string_view data);
    size_t pendingFrames() const;
    size_t pendingBytes() const;

private:
    struct frameParts {
        uint16_t total = 0;
        uint16_t got = 0;
        std::vector<std::string> bufs;
        std::vector<bool> ok;
        size_t bytes = 0;
    };
    void erase(std::map<uint32_t, frameParts>::iterator it);
    void enforceBounds(uint32_t current);

    mutable std::mutex mu_;
    std::map<uint32_t, frameParts> frames_;
    size_t bytes_ = 0;
};

}  // namespace velkor::media
