#pragma once
// A source of bytes read in blocks (a pipe, a file, a test script).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace velkor::media {

class byteReader {
public:
    virtual ~byteReader() = default;
    // Reads up to buf.size() bytes; 0 means end of stream.
    virtual Result<size_t> read(std::span<uint8_t> buf) = 0;
};

// Reads up to `max` bytes from `r` onto the end of `buf`; returns the count (0 at the end of
// the stream). On an error `buf` keeps its old contents.
Result<size_t> readAppend(byteReader& r, std::vector<uint8_t>& buf, size_t max);

// Reads a file descriptor it does not own (retries on EINTR).
class fdReader : public byteReader {
public:
    explicit fdReader(int fd) : fd_(fd) {}
    Result<size_t> read(std::span<uint8_t> buf) override;

private:
    int fd_;
};

}  // namespace velkor::media
