#pragma once
// Where a WebM written by a live recorder ends cleanly. The recorder writes the segment and its
// clusters with unknown sizes and appends blocks as they come; a recording cut off (the
// application quit under it) may end inside a block, or with the first bytes of the next one.
// Cut at the end of the last whole block, the file is a playable WebM again.
#include <cstdint>
#include <functional>
#include <string>

namespace velkor {

// Reads up to n bytes at offset (fewer at the end of the file).
using ReadAt = std::function<std::string(uint64_t offset, size_t n)>;

struct webmCut {
    bool webm = false;     // the file starts with an EBML header and a segment
    uint64_t length = 0;   // end of the last whole block (0: none)
    uint64_t blocks = 0;   // whole blocks (SimpleBlock/BlockGroup) before `length`
};

// Walks the segment's elements (and the children of clusters of unknown size) from the start
// of a file of `size` bytes; the cut is after the last whole block.
webmCut wholeWebmLength(const ReadAt& read, uint64_t size);

}  // namespace velkor
