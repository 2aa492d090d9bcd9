/*
 * Splits a JPEG into numbered messages and rebuilds it from them. Each message carries a kind
 * byte, a 32-bit frame id, and a 16-bit chunk index and count, all little-endian, followed by up
 * to kJpegChunkData bytes. frameAssembler keeps partial frames in a map keyed by frame id under a
 * mutex, with a running byte total. It returns a picture once all of its chunks are in, and evicts
 * older or excess frames.
 */
#include "media/jpeg_chunks.h"

#include <algorithm>

namespace velkor::media {

std::vector<std::string> makeJpegChunks(uint32_t frameId, std::string_view jpeg) {
    std::vector<std::string> out;
    // Ceiling division: e.g. 2.5 chunks' worth of bytes gives 3. An empty picture gives 0 chunks
    // and, like more than 65535 chunks, an empty result.
    const size_t count = (jpeg.size() + kJpegChunkData - 1) / kJpegChunkData;
    if (count == 0 || count > 0xffff) return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The last part is shorter when the size is not a multiple of kJpegChunkData.
        std::string_view part = jpeg.substr(i * kJpegChunkData, kJpegChunkData);
        std::string m(kJpegChunkHeader + part.size(), '\0');
        m[0] = char(kJpegChunkKind);
        for (int b = 0; b < 4; ++b) m[size_t(1 + b)] = char((frameId >> (8 * b)) & 0xff);
        m[5] = char(i & 0xff);
        m[6] = char((i >> 8) & 0xff);
        m[7] = char(count & 0xff);
        m[8] = char((count >> 8) & 0xff);
        std::copy(part.begin(), part.end(), m.begin() + kJpegChunkHeader);
        out.push_back(std::move(m));
    }
    return out;
}

std::optional<jpegChunk> parseJpegChunk(std::string_view m) {
    // Anything not longer than the nine header bytes read below, or of another kind, is rejected.
    if (m.size() <= 8 || uint8_t(m[0]) != kJpegChunkKind) return std::nullopt;
    auto u = [&](size_t i) { return uint32_t(uint8_t(m[i])); };
    jpegChunk c;
    c.frameId = u(1) | u(2) << 8 | u(3) << 16 | u(4) << 24;
    c.index = uint16_t(u(5) | u(6) << 8);
    c.count = uint16_t(u(7) | u(8) << 8);
    c.data = m.substr(kJpegChunkHeader);
    return c;
}

void frameAssembler::erase(std::map<uint32_t, frameParts>::iterator it) {
    // Keeps bytes_ equal to the sum of every pending frame's bytes.
    bytes_ -= it->second.bytes;
    frames_.erase(it);
}

std::optional<std::string> frameAssembler::pushChunk(uint32_t frameId, uint16_t index, uint16_t count,
                                                     std::string_view data) {
    std::lock_guard lk(mu_);
    if (index >= count) return std::nullopt;  // also a count of 0: nothing can complete
    auto it = frames_.find(frameId);
    // A different count for a known id is treated as a new picture with that id, and the old parts
    // are dropped.
    if (it == frames_.end() || it->second.total != count) {
        if (it != frames_.end()) erase(it);
        frameParts fresh;
        fresh.total = count;
        fresh.bufs.resize(count);
        fresh.ok.resize(count, false);
        it = frames_.emplace(frameId, std::move(fresh)).first;
    }
    frameParts& f = it->second;
    // A duplicate chunk is ignored: its first data and the counts stay as they were.
    if (!f.ok[index]) {
        f.ok[index] = true;
        f.bufs[index].assign(data);
        f.bytes += data.size();
        bytes_ += data.size();
        ++f.got;
    }
    if (f.got == f.total) {
        std::string jpeg;
        jpeg.reserve(std::max<size_t>(256000, f.bytes));
        // Parts are joined in index order, whatever order they arrived in.
        for (const auto& b : f.bufs) jpeg += b;
        erase(it);
        // Pictures older than this one can no longer be shown.
        for (auto o = frames_.begin(); o != frames_.end();) {
            // The signed difference handles wrap-around: for frameId 2, id 0xFFFFFFFF gives
            // 0xFFFFFFFD, which is -3 as int32, so that frame counts as older and is removed.
            if (int32_t(o->first - frameId) < 0) {
                auto next = std::next(o);
                erase(o);
                o = next;
            } else {
                ++o;
            }
        }
        return jpeg;
    }
    // Only pushes that leave a frame incomplete enforce the limits; a completed frame has already
    // removed itself and everything older.
    enforceBounds(frameId);
    return std::nullopt;
}

void frameAssembler::enforceBounds(uint32_t current) {
    // The byte limit never evicts the last remaining frame, so one oversized picture can still
    // complete.
    while (frames_.size() > kMaxPending || (bytes_ > kMaxPendingBytes && frames_.size() > 1)) {
        // The oldest picture relative to the current one (frame ids may wrap around).
        auto oldest = frames_.end();
        uint32_t age = 0;
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            if (it->first == current) continue;
            // Unsigned distance back from the current id; the largest one is the oldest, even
            // across wrap-around.
            uint32_t a = current - it->first;
            if (oldest == frames_.end() || a > age) {
                oldest = it;
                age = a;
            }
        }
        // Only the current frame is left, so there is nothing to evict.
        if (oldest == frames_.end()) break;
        erase(oldest);
    }
}

size_t frameAssembler::pendingFrames() const {
    std::lock_guard lk(mu_);
    return frames_.size();
}

size_t frameAssembler::pendingBytes() const {
    std::lock_guard lk(mu_);
    return bytes_;
}

}  // namespace velkor::media
