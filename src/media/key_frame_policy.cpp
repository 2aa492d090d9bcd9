/*
 * Decides whether a key-frame request should restart the encoder. It compares the frames left in
 * the group with the start-up time measured from encoderStarted to the next frameSent. restartFor
 * only answers; when it says yes, the caller must call encoderStarted itself.
 */
#include "media/key_frame_policy.h"

#include <algorithm>

namespace velkor::media {

KeyFramePolicy::KeyFramePolicy(int gopFrames, int64_t frameIntervalNs, int64_t minGapNs)
    : gopFrames_(std::max(gopFrames, 1)), frameInterval_(frameIntervalNs), minGap_(minGapNs) {}

void KeyFramePolicy::encoderStarted(int64_t now) {
    startedAt_ = now;
    starting_ = true;
}

void KeyFramePolicy::frameSent(int64_t now, bool keyFrame) {
    if (starting_) {
        startup_ = now - startedAt_;
        starting_ = false;
    }
    framesSinceKey_ = keyFrame ? 0 : framesSinceKey_ + 1;
}

int64_t KeyFramePolicy::nextKeyFrameInNs() const {
    // For example, a group of 60 frames at 33 ms with 10 already sent gives 50 × 33 ms, about 1.67
    // s. Once the group's end has passed, the answer stays at one interval.
    return int64_t(std::max(gopFrames_ - framesSinceKey_, 1)) * frameInterval_;
}

bool KeyFramePolicy::restartFor(int64_t now) {
    if (starting_ || startup_ < 0) return false;  // the first frame of a new encoder is a key frame
    if (now - lastRestart_ < minGap_) return false;
    if (nextKeyFrameInNs() <= startup_) return false;
    lastRestart_ = now;
    return true;
}

bool hasIdrSlice(const std::vector<std::span<const uint8_t>>& nalus) {
    // The low five bits of a NAL unit's first byte are its H.264 type, and 5 is a slice of an IDR
    // picture.
    return std::any_of(nalus.begin(), nalus.end(), [](std::span<const uint8_t> n) { return !n.empty() && (n[0] & 0x1f) == 5; });
}

}  // namespace velkor::media
