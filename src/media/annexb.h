#pragma once
// Splitting an H.264 Annex B byte stream into NAL units.
//
// A start code is 00 00 01 or 00 00 00 01 at the smallest position i with four bytes
// available (i + 3 < buffered length), the 3-byte form tested first. The bytes between two
// start codes form one NAL unit; empty units are not handed on. So a unit is handed on only
// once the next start code and one byte after it have arrived, and the bytes after the last
// start code are never handed on. Bytes before the first start code are dropped. The buffer is
// bounded: when it holds more than 8 MiB, its older half is dropped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/error.h"
#include "media/byte_reader.h"

namespace velkor::media {

// Receives each NAL unit (without its start code); an error stops the reader. The span is
// valid only during the call.
using naluCallback = std::function<Status(std::span<const uint8_t> nalu)>;

constexpr size_t kAnnexBReadBlock = 32 * 1024;
constexpr size_t kAnnexBMaxBuffered = 8 * 1024 * 1024;

// The incremental splitter behind readAnnexBNALUs.
class annexBSplitter {
public:
    explicit annexBSplitter(naluCallback cb);
    // Appends up to `max` bytes read from `r`; returns the count (0 at end of stream).
    Result<size_t> readFrom(byteReader& r, size_t max = kAnnexBReadBlock);
    // Appends bytes (tests and callers that already hold data).
    Status push(std::span<const uint8_t> bytes);
    size_t buffered() const { return buf_.size() - head_; }

private:
    Status afterAppend();
    Status split();
    // First start code at or after `from` with i + 3 < end; its length in codeLen.
    size_t findCode(size_t from, size_t& codeLen) const;
    void compact();

    naluCallback cb_;
    std::vector<uint8_t> buf_;
    size_t head_ = 0;       // start of the live bytes
    size_t codeLen_ = 0;    // > 0: a start code of this length sits at head_
    size_t scanFrom_ = 0;   // where the next search resumes (absolute index)
};

// Reads `r` in 32 KiB blocks and hands every NAL unit to `cb`. Returns success at the end of
// the stream, the first callback error, or the read error.
Status readAnnexBNALUs(byteReader& r, const naluCallback& cb);

}  // namespace velkor::media
