/*
 * Parses an FLV byte stream incrementally and hands each H.264 frame to a callback as a list of
 * NAL unit views. Bytes arrive through readFrom() or push() into buf_, and head_ marks the
 * consumed prefix. dropConsumed() erases that prefix only before the next append, so views stay
 * valid during the callback. parse() walks the file header, then each tag and its trailing size
 * field, with skip_ carrying byte counts across calls. onVideo sends configuration packets to
 * onConfig and frames to onFrame.
 */
#include "media/flv_h264.h"

#include <algorithm>
#include <string>

namespace velkor::media {

namespace {

constexpr size_t kFileHeader = 9;
constexpr size_t kTagHeader = 11;
constexpr size_t kTagTrailer = 4;  // size of the tag just read
constexpr uint8_t kVideoTag = 9;
constexpr uint8_t kCodecAvc = 7;
constexpr uint8_t kKeyFrame = 1;

// Big-endian read of n bytes, with n at most 4; the bytes 00 01 2C give 300.
uint32_t be(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

Error flvError(const std::string& what) { return Error("flv: " + what); }

}  // namespace

FlvH264Reader::FlvH264Reader(accessUnitCallback cb) : cb_(std::move(cb)) { buf_.reserve(256 * 1024); }

void FlvH264Reader::dropConsumed() {
    if (head_ == 0) return;
    buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(head_));
    head_ = 0;
}

Result<size_t> FlvH264Reader::readFrom(byteReader& r, size_t max) {
    dropConsumed();
    auto n = readAppend(r, buf_, max);
    if (!n) return n.error();
    if (*n == 0) return size_t(0);
    if (auto st = parse(); !st) return st.error();
    return *n;
}

Status FlvH264Reader::push(std::span<const uint8_t> bytes) {
    dropConsumed();
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return parse();
}

Status FlvH264Reader::parse() {
    for (;;) {
        const size_t live = buf_.size() - head_;
        if (skip_ > 0) {
            // Skipping can span calls: with only 2 of 4 trailer bytes buffered, skip_ keeps 2 and
            // parse() waits for more.
            const size_t n = std::min(skip_, live);
            head_ += n;
            skip_ -= n;
            if (skip_ > 0) return {};
            continue;
        }
        const uint8_t* b = buf_.data() + head_;
        if (!headerDone_) {
            if (live < kFileHeader) return {};
            if (b[0] != 'F' || b[1] != 'L' || b[2] != 'V') return flvError("not an FLV stream");
            const uint32_t headerLen = be(b + 5, 4);
            if (headerLen < kFileHeader || headerLen > 64 * 1024) return flvError("bad header length " + std::to_string(headerLen));
            head_ += kFileHeader;
            // Skips the header bytes beyond the nine already read, plus the first
            // previous-tag-size field; a standard 9-byte header gives 0 + 4 = 4.
            skip_ = headerLen - kFileHeader + kTagTrailer;
            headerDone_ = true;
            continue;
        }
        if (live < kTagHeader) return {};
        const uint8_t type = b[0] & 0x1f;
        const size_t size = be(b + 1, 3);
        // Waits until the whole tag body is buffered; the 24-bit size limits a tag to 16777215
        // bytes.
        if (live < kTagHeader + size) return {};
        // The tag is complete: hand it on now, without waiting for the size that follows it.
        const std::span<const uint8_t> data(b + kTagHeader, size);
        head_ += kTagHeader + size;
        skip_ = kTagTrailer;
        if (type == kVideoTag) {
            if (b[0] & 0x20) return flvError("encrypted video tag");
            tagTimestamp_ = be(b + 4, 3) | uint32_t(b[7]) << 24;
            if (auto st = onVideo(data); !st) return st;
        }
    }
}

Status FlvH264Reader::onVideo(std::span<const uint8_t> data) {
    if (data.empty()) return {};
    const uint8_t codec = data[0] & 0x0f;
    if (codec != kCodecAvc) return flvError("video codec " + std::to_string(codec) + " is not H.264");
    // The five header bytes are the codec/frame byte, the AVC packet type and three bytes of
    // composition time.
    if (data.size() < 5) return flvError("video tag of " + std::to_string(data.size()) + " bytes");
    const auto payload = data.subspan(5);
    switch (data[1]) {
        case 0: return onConfig(payload);
        case 1: return onFrame(payload, (data[0] >> 4) == kKeyFrame);
        case 2: return {};  // end of sequence
        default: return flvError("unknown AVC packet type " + std::to_string(data[1]));
    }
}

Status FlvH264Reader::onConfig(std::span<const uint8_t> cfg) {
    if (cfg.size() < 6 || cfg[0] != 1) return flvError("bad decoder configuration");
    std::vector<std::vector<uint8_t>> sets;
    size_t i = 5;
    auto readSets = [&](size_t count) -> Status {
        for (size_t k = 0; k < count; ++k) {
            if (i + 2 > cfg.size()) return flvError("decoder configuration cut short");
            const size_t n = be(cfg.data() + i, 2);
            i += 2;
            if (i + n > cfg.size()) return flvError("decoder configuration cut short");
            if (n > 0) sets.emplace_back(cfg.begin() + ptrdiff_t(i), cfg.begin() + ptrdiff_t(i + n));
            i += n;
        }
        return {};
    };
    // The low five bits of byte 5 give the SPS count. Each set is a 16-bit length followed by its
    // bytes, and a PPS count byte follows the SPS sets.
    if (auto st = readSets(cfg[i++] & 0x1f); !st) return st;
    if (i >= cfg.size()) return flvError("decoder configuration cut short");
    if (auto st = readSets(cfg[i++]); !st) return st;
    // The low two bits of byte 4 are the NAL length size minus one, so a value of 3 means 4-byte
    // lengths.
    lengthSize_ = (cfg[4] & 3) + 1;
    params_ = std::move(sets);
    return {};
}

Status FlvH264Reader::onFrame(std::span<const uint8_t> data, bool keyFrame) {
    unitsView_.clear();
    bool hasSps = false;
    for (size_t i = 0; i < data.size();) {
        if (i + lengthSize_ > data.size()) return flvError("NAL unit length cut short");
        const size_t n = be(data.data() + i, lengthSize_);
        i += lengthSize_;
        // n is compared against the remaining bytes, so i + n cannot overflow.
        if (n > data.size() - i) return flvError("NAL unit of " + std::to_string(n) + " bytes beyond its tag");
        const auto nalu = data.subspan(i, n);
        i += n;
        if (nalu.empty()) continue;
        const uint8_t type = nalu[0] & 0x1f;
        if (type == 9) continue;  // access-unit delimiter: the tag already delimits the frame
        hasSps = hasSps || type == 7;
        unitsView_.push_back(nalu);
    }
    if (unitsView_.empty()) return {};
    // A key frame without its own SPS gets the stored parameter sets in front, so a decoder that
    // joins at that frame can start.
    if (keyFrame && !hasSps)
        unitsView_.insert(unitsView_.begin(), params_.begin(), params_.end());
    ++units_;
    return cb_(unitsView_);
}

Status readFlvAccessUnits(byteReader& r, const accessUnitCallback& cb) {
    FlvH264Reader reader(cb);
    return readFlvAccessUnits(r, reader);
}

Status readFlvAccessUnits(byteReader& r, FlvH264Reader& reader) {
    for (;;) {
        auto n = reader.readFrom(r);
        if (!n) return n.error();
        // Zero bytes means end of stream; a tag cut off at the end is not reported.
        if (*n == 0) return {};
    }
}

}  // namespace velkor::media
