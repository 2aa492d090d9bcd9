/*
 * The unread stream lives in buf_, with head_ marking where the live bytes start. Every append
 * passes through afterAppend, which bounds the buffer and then runs split. split locates the start
 * code at head_ and then the next one, hands the bytes between them to the callback, and moves
 * head_ onto the later code. scanFrom_ remembers how far the search got, so new bytes are not
 * rescanned; compact reclaims the dead prefix before each append.
 */
#include "media/annexb.h"

#include <algorithm>
#include <cstring>

namespace velkor::media {

annexBSplitter::annexBSplitter(naluCallback cb) : cb_(std::move(cb)) { buf_.reserve(1024 * 1024); }

Result<size_t> annexBSplitter::readFrom(byteReader& r, size_t max) {
    compact();
    auto n = readAppend(r, buf_, max);
    if (!n) return n.error();
    // Zero bytes means end of stream; units still buffered are not handed on.
    if (*n == 0) return size_t(0);
    if (auto st = afterAppend(); !st) return st.error();
    return *n;
}

Status annexBSplitter::push(std::span<const uint8_t> bytes) {
    compact();
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return afterAppend();
}

Status annexBSplitter::afterAppend() {
    size_t live = buffered();
    if (live > kAnnexBMaxBuffered) {
        // Never a complete unit within 8 MiB: drop the older half and look for a code afresh.
        head_ += live / 2;
        codeLen_ = 0;
        scanFrom_ = head_;
    }
    return split();
}

size_t annexBSplitter::findCode(size_t from, size_t& codeLen) const {
    const size_t end = buf_.size();
    const uint8_t* b = buf_.data();
    for (size_t i = from; i + 3 < end; ++i) {
        // Skip quickly to the next zero byte.
        if (b[i] != 0) {
            // The bound end - 3 - i restricts the search to positions that keep i + 3 < end.
            const void* z = std::memchr(b + i, 0, end - 3 - i);
            if (!z) return SIZE_MAX;
            i = size_t(static_cast<const uint8_t*>(z) - b);
        }
        if (b[i + 1] != 0) continue;
        if (b[i + 2] == 1) {
            codeLen = 3;
            return i;
        }
        if (b[i + 2] == 0 && b[i + 3] == 1) {
            codeLen = 4;
            return i;
        }
    }
    return SIZE_MAX;
}

Status annexBSplitter::split() {
    const size_t end = buf_.size();
    for (;;) {
        if (codeLen_ == 0) {
            size_t len = 0;
            size_t i = findCode(std::max(scanFrom_, head_), len);
            if (i == SIZE_MAX) {
                // The next search resumes three bytes before the end, so a start code split across
                // two appends is still found: with end 100 it resumes at 97.
                scanFrom_ = end >= 3 ? std::max(head_, end - 3) : head_;
                return {};
            }
            head_ = i;
            codeLen_ = len;
            scanFrom_ = head_ + codeLen_;
        }
        size_t len = 0;
        size_t j = findCode(std::max(scanFrom_, head_ + codeLen_), len);
        if (j == SIZE_MAX) {
            scanFrom_ = end >= 3 ? std::max(head_ + codeLen_, end - 3) : head_ + codeLen_;
            return {};
        }
        const size_t start = head_ + codeLen_;
        // Two adjacent start codes (j equal to start) would form an empty unit, which is skipped.
        if (j > start) {
            if (auto st = cb_(std::span<const uint8_t>(buf_.data() + start, j - start)); !st) return st;
        }
        head_ = j;
        codeLen_ = len;
        scanFrom_ = head_ + codeLen_;
    }
}

void annexBSplitter::compact() {
    // Move the live bytes to the front once the dead prefix is large, so the vector's capacity
    // (not only its live part) stays bounded.
    if (head_ == 0 || (head_ < 512 * 1024 && head_ * 2 < buf_.size())) return;
    buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(head_));
    scanFrom_ = scanFrom_ >= head_ ? scanFrom_ - head_ : 0;
    head_ = 0;
}

Status readAnnexBNALUs(byteReader& r, const naluCallback& cb) {
    annexBSplitter s(cb);
    for (;;) {
        auto n = s.readFrom(r);
        if (!n) return n.error();
        if (*n == 0) return {};
    }
}

}  // namespace velkor::media
