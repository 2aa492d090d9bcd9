#include "audio/ffmpeg_audio_args.h"

#include <fmt/format.h>

namespace velkor::audio {
namespace {

void appendOpusRtp(std::vector<std::string>& a, int payloadType, uint16_t port) {
    a.insert(a.end(), {"-c:a", "libopus", "-b:a", "128k", "-application", "audio", "-payload_type",
                       std::to_string(payloadType), "-f", "rtp", rtpUrl(port)});
}

}  // namespace

std::string rtpUrl(uint16_t port) { return fmt::format("rtp://127.0.0.1:{}?pkt_size=1200", port); }

std::vector<std::string> pipeEncoderArgs(const MixFormat& mix, int payloadType, uint16_t port) {
    std::vector<std::string> a = {"-loglevel", "info", "-f", mix.sampleFormat, "-ac", std::to_string(mix.channels),
                                  "-ar", std::to_string(mix.sampleRate), "-i", "pipe:0", "-vn"};
    appendOpusRtp(a, payloadType, port);
    return a;
}

std::vector<std::string> captureEncoderArgs(const AudioInputChoice& input, int payloadType, uint16_t port) {
    std::vector<std::string> a = {"-loglevel", "info", "-fflags", "nobuffer"};
    if (input.format == "wasapi") {
        a.insert(a.end(), {"-f", "wasapi", "-loopback", "1", "-i", input.device});
    } else if (input.format == "dshow") {
        a.insert(a.end(), {"-f", "dshow", "-i", "audio=" + input.device});
    } else {
        // PulseAudio: 20 ms fragments keep the input latency low (the server default can be
        // seconds), and sample-count timestamps keep every Opus packet exactly 960 ticks apart
        // (wall-clock timestamps of the pulse input jitter by a few dozen samples).
        a.insert(a.end(), {"-f", "pulse", "-sample_rate", "48000", "-channels", "2", "-fragment_size", "3840", "-i",
                           input.device, "-af", "asettb=1/48000,asetpts=N"});
    }
    a.insert(a.end(), {"-vn", "-ac", "2", "-ar", "48000"});
    appendOpusRtp(a, payloadType, port);
    return a;
}

}  // namespace velkor::audio
