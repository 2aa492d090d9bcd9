// The Annex B reader over an encoder's output, delivered in blocks whose sizes come from the
// input: every NAL unit handed on lies inside the bytes read and holds no start code.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "media/annexb.h"

using namespace velkor;
using namespace velkor::media;

namespace {

// Hands out the input in blocks of 1..256 bytes, the block sizes taken from the first bytes.
class ScriptedReader : public byteReader {
public:
    ScriptedReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    Result<size_t> read(std::span<uint8_t> buf) override {
        if (pos_ >= size_) return size_t{0};
        size_t n = std::min<size_t>({buf.size(), size_ - pos_, size_t(data_[pos_ % size_]) + 1});
        std::memcpy(buf.data(), data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

bool holdsStartCode(std::span<const uint8_t> n) {
    for (size_t i = 0; i + 2 < n.size(); ++i)
        if (n[i] == 0 && n[i + 1] == 0 && n[i + 2] == 1) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptedReader reader(data, size);
    size_t total = 0;
    auto st = readAnnexBNALUs(reader, [&](std::span<const uint8_t> nalu) -> Status {
        if (nalu.empty() || holdsStartCode(nalu)) std::abort();
        total += nalu.size();
        return {};
    });
    if (!st.ok() || total > size) std::abort();
    return 0;
}
