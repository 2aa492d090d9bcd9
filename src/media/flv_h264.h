#pragma once
// Reading FFmpeg's H.264 output as an FLV stream, one access unit per video tag.
//
// FFmpeg writes every encoded frame as one FLV tag whose size stands in its header, so a frame
// is complete the moment its last byte has arrived: nothing waits for the next frame (an
// Annex B stream only shows where a unit ends when the next start code arrives).
//
// The stream: the 9-byte header ("FLV", version, flags, header length), the 4-byte size of the
// previous tag, then tags: type (1 byte), data size (3 bytes), timestamp (4), stream id (3),
// the data, and the 4-byte size of that tag. Video tags (type 9) with codec 7 carry an
// AVCPacketType: 0 = the decoder configuration (sequence and picture parameter sets), 1 = one
// frame as length-prefixed NAL units, 2 = end of sequence. Other tags are skipped. The tag's
// timestamp (24 bits, then 8 more significant ones) is the frame's time in milliseconds.
//
// Each frame is handed on as a list of NAL units without access-unit delimiters. A key frame
// that does not carry its own parameter sets gets those of the last configuration in front, so
// a receiver can start at any key frame. A malformed stream is an error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/error.h"
#include "media/byte_reader.h"

namespace velkor::media {

// One access unit: its NAL units (without start codes or lengths), valid during the call.
using accessUnitCallback = std::function<Status(const std::vector<std::span<const uint8_t>>& nalus)>;

constexpr size_t kFlvReadBlock = 32 * 1024;

class FlvH264Reader {
public:
    explicit FlvH264Reader(accessUnitCallback cb);
    // Appends up to `max` bytes read from `r`; returns the count (0 at end of stream).
    Result<size_t> readFrom(byteReader& r, size_t max = kFlvReadBlock);
    // Appends bytes (tests and callers that already hold data).
    Status push(std::span<const uint8_t> bytes);
    uint64_t accessUnits() const { return units_; }
    // The timestamp of the frame being handed on, in milliseconds (the tag's 32 bits), valid
    // during the callback.
    uint32_t frameTimestampMs() const { return tagTimestamp_; }
    // Bytes held that do not yet form a whole tag.
    size_t buffered() const { return buf_.size() - head_; }

private:
    void dropConsumed();
    Status parse();
    Status onVideo(std::span<const uint8_t> data);
    Status onConfig(std::span<const uint8_t> cfg);
    Status onFrame(std::span<const uint8_t> nalus, bool keyFrame);

    accessUnitCallback cb_;
    std::vector<uint8_t> buf_;
    size_t head_ = 0;
    bool headerDone_ = false;
    size_t skip_ = 0;  // bytes to drop before the next tag header (previous-tag sizes, header rest)
    size_t lengthSize_ = 4;
    uint32_t tagTimestamp_ = 0;
    std::vector<std::vector<uint8_t>> params_;  // parameter sets of the last configuration
    std::vector<std::span<const uint8_t>> unitsView_;
    uint64_t units_ = 0;
};

// Reads `r` to its end and hands every access unit to `reader`'s callback. Returns success at
// the end of the stream, the first callback or format error, or the read error.
Status readFlvAccessUnits(byteReader& r, FlvH264Reader& reader);
Status readFlvAccessUnits(byteReader& r, const accessUnitCallback& cb);

}  // namespace velkor::media
