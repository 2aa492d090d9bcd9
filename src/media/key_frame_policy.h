#pragma once
// When a receiver's key-frame request (PLI or FIR, after a loss that retransmission did not
// repair) is answered by restarting the encoder. FFmpeg's command line cannot be asked for a key
// frame while it runs; a new process starts with one, at the cost of its start-up, measured on
// every start (process start to its first frame: 0.25 s of CPU, 0.3 s to 1.5 s of wall time
// depending on the machine's load). The group of pictures brings a key frame anyway every
// `gopFrames` frames. So a request is answered by a restart only when the group's next key frame
// is further away than a start-up takes, never while the encoder is still starting, and at most
// once per `minGapNs`; otherwise the next key frame of the group answers it.
#include <cstdint>
#include <span>
#include <vector>

namespace velkor::media {

class KeyFramePolicy {
public:
    KeyFramePolicy(int gopFrames, int64_t frameIntervalNs, int64_t minGapNs);
    void encoderStarted(int64_t now);
    void frameSent(int64_t now, bool keyFrame);
    // A new request seen at `now`: whether to restart the encoder for it.
    bool restartFor(int64_t now);
    // The last measured start-up, -1 before the first frame.
    int64_t startupNs() const { return startup_; }
    // How long until the group's next key frame, at the nominal frame rate.
    int64_t nextKeyFrameInNs() const;

private:
    const int gopFrames_;
    const int64_t frameInterval_, minGap_;
    int64_t startedAt_ = 0, startup_ = -1, lastRestart_ = INT64_MIN / 2;
    bool starting_ = false;
    int framesSinceKey_ = 0;
};

// Whether an access unit holds an IDR slice (a key frame).
bool hasIdrSlice(const std::vector<std::span<const uint8_t>>& nalus);

}  // namespace velkor::media
