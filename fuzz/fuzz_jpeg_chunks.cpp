// JPEG chunk messages and their reassembly: the input is a sequence of messages, each preceded
// by a 2-byte little-endian length. Pictures handed on have the size their chunks announce,
// and the assembler's bounds hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/jpeg_chunks.h"

using namespace velkor::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    frameAssembler assembler;
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t len = data[pos] | (size_t(data[pos + 1]) << 8);
        pos += 2;
        len = std::min(len, size - pos);
        std::string_view message(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
        auto chunk = parseJpegChunk(message);
        if (!chunk) continue;
        auto picture = assembler.pushChunk(chunk->frameId, chunk->index, chunk->count, chunk->data);
        if (picture && picture->size() > size_t(chunk->count) * kJpegChunkData) std::abort();
        if (assembler.pendingFrames() > frameAssembler::kMaxPending) std::abort();
        if (assembler.pendingBytes() > frameAssembler::kMaxPendingBytes) std::abort();
    }
    return 0;
}
