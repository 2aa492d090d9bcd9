#pragma once
// FFmpeg command lines of the two audio paths (program path not included). Both encode Opus at
// 128 kbit/s for general audio and send RTP packets of at most 1200 bytes to 127.0.0.1:<port>.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_input.h"
#include "audio/mix_format.h"

namespace velkor::audio {

// "rtp://127.0.0.1:<port>?pkt_size=1200"
std::string rtpUrl(uint16_t port);

// Raw PCM of `mix` on standard input: the 22 arguments of the own-capture path.
std::vector<std::string> pipeEncoderArgs(const MixFormat& mix, int payloadType, uint16_t port);

// FFmpeg's own capture of `input` ("pulse", "wasapi" or "dshow"), resampled to 48 kHz stereo.
std::vector<std::string> captureEncoderArgs(const AudioInputChoice& input, int payloadType, uint16_t port);

}  // namespace velkor::audio
