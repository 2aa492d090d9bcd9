/*
 * Reduces captured RTP packets to facts the audio tests can compare: describeStream makes one
 * pass, parsing each header with parseRtpHeader and collecting distinct payload types, timestamp
 * steps and SSRCs in sets, while counting sequence gaps and tracking the largest packet.
 * decodedToneHz decodes all payloads in order with one Opus decoder, keeps the left channel and
 * estimates the pitch from rising zero crossings in the last `seconds` of sound. Neither function
 * keeps state between calls.
 */
#include "rtp_checks.h"

#include <opus/opus.h>

#include <algorithm>
#include <memory>
#include <set>

#include "core/rtp_header.h"

namespace velkor::audio::test {

StreamFacts describeStream(const std::vector<std::vector<uint8_t>>& packets) {
    StreamFacts f;
    f.packets = packets.size();
    // Sets give the distinct values already sorted, so the vectors in StreamFacts come out in
    // ascending order.
    std::set<int> pts;
    std::set<uint32_t> steps, ssrcs;
    // `prev` is the last packet that parsed; packets that fail to parse are skipped without
    // resetting it, so sequences are compared across them.
    std::optional<RtpHeader> prev;
    for (const auto& p : packets) {
        // The size is taken before parsing, so `largest` counts packets that are not valid RTP
        // too.
        f.largest = std::max(f.largest, p.size());
        auto h = parseRtpHeader(p);
        if (!h) continue;
        pts.insert(h->payloadType);
        ssrcs.insert(h->ssrc);
        if (prev) {
            // The cast makes wrap-around count as a normal step: 0 − 65535 in uint16_t is 1, so no
            // gap is counted.
            if (uint16_t(h->sequence - prev->sequence) != 1) ++f.sequenceGaps;
            // Unsigned subtraction wraps the same way for timestamps; a steady stream of 20 ms
            // Opus frames at 48 kHz gives the single step 960.
            steps.insert(h->timestamp - prev->timestamp);
        }
        prev = h;
    }
    f.payloadTypes.assign(pts.begin(), pts.end());
    f.timestampSteps.assign(steps.begin(), steps.end());
    f.ssrcCount = ssrcs.size();
    return f;
}

double decodedToneHz(const std::vector<std::vector<uint8_t>>& packets, double seconds) {
    int err = 0;
    // The deleter frees the decoder on every return path, including the early -1 returns below.
    std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> dec(opus_decoder_create(48000, 2, &err),
                                                                        &opus_decoder_destroy);
    if (!dec || err != OPUS_OK) return -1;
    std::vector<float> left;
    // 5760 samples per channel is 120 ms at 48 kHz; the buffer is interleaved stereo, hence twice
    // that many floats.
    std::vector<float> frame(5760 * 2);
    for (const auto& p : packets) {
        auto h = parseRtpHeader(p);
        if (!h) continue;
        // `n` is the number of samples per channel; the final 0 asks for normal decoding rather
        // than recovery of a lost frame.
        const int n = opus_decode_float(dec.get(), p.data() + h->payloadOffset, opus_int32(h->payloadSize),
                                        frame.data(), 5760, 0);
        // One undecodable payload fails the whole measurement with -1, the same answer as a
        // missing decoder.
        if (n < 0) return -1;
        // Interleaved stereo puts left samples at the even indexes.
        for (int i = 0; i < n; ++i) left.push_back(frame[size_t(i) * 2]);
    }
    const size_t want = size_t(seconds * 48000);
    // Too little sound gives -1: for seconds = 1 at least 48000 left samples must have been
    // decoded.
    if (left.size() < want) return -1;
    const size_t from = left.size() - want;
    // Rising crossings with a little hysteresis so codec noise around zero does not count.
    std::vector<size_t> rises;
    bool below = false;
    for (size_t i = from; i < left.size(); ++i) {
        if (left[i] < -0.01f) below = true;
        else if (below && left[i] > 0.01f) {
            rises.push_back(i);
            below = false;
        }
    }
    // Fewer than three rises leaves fewer than two periods, which is answered as 0 Hz rather than
    // as a decoding failure.
    if (rises.size() < 3) return 0;
    // The pitch is read from whole periods around the median one: a stretch of silence (the
    // test's tone player starved on a loaded machine) makes one long period, which says nothing
    // about which tone the path carried.
    std::vector<size_t> periods;
    for (size_t i = 1; i < rises.size(); ++i) periods.push_back(rises[i] - rises[i - 1]);
    std::vector<size_t> sorted = periods;
    // nth_element only places the middle element; with an even count it is the upper of the two
    // middle periods.
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double median = double(sorted[sorted.size() / 2]);
    size_t count = 0, span = 0;
    for (size_t p : periods) {
        // Periods below half or above one and a half times the median are dropped, so one long
        // silent stretch does not lower the pitch.
        if (double(p) < median * 0.5 || double(p) > median * 1.5) continue;
        ++count;
        span += p;
    }
    // Example: a 440 Hz tone has periods of about 109 samples, and 100 of them span about 10909
    // samples, giving 100 × 48000 / 10909 ≈ 440. `span` is never zero, because the median period
    // itself is always kept.
    return double(count) * 48000.0 / double(span);
}

}  // namespace velkor::audio::test
