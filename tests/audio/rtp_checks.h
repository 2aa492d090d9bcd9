#pragma once
// Checks on a captured Opus RTP stream: header fields and sequence, and the decoded tone.
#include <cstdint>
#include <string>
#include <vector>

namespace velkor::audio::test {

struct StreamFacts {
    size_t packets = 0;
    std::vector<int> payloadTypes;        // distinct values
    size_t sequenceGaps = 0;              // steps other than +1 (mod 2^16)
    std::vector<uint32_t> timestampSteps; // distinct values
    size_t ssrcCount = 0;
    size_t largest = 0;                   // bytes of the largest packet
};

StreamFacts describeStream(const std::vector<std::vector<uint8_t>>& packets);

// Decodes the Opus payloads (48 kHz stereo) and answers the left channel's frequency in Hz,
// measured from the periods between rising zero crossings over the last `seconds` of sound
// (gaps of silence left out); -1 when decoding failed.
double decodedToneHz(const std::vector<std::vector<uint8_t>>& packets, double seconds);

}  // namespace velkor::audio::test
