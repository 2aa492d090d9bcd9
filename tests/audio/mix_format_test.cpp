/*
 * Checks the pure helpers that turn a capture's sample layout into FFmpeg arguments. These are the
 * sample-format table, the path from a Windows wave-format description through
 * pcmLayoutFromWaveFormat and deriveMixFormat to a mix format, and the exact argument vectors for
 * the pipe encoder and for the three capture inputs.
 */
#include <gtest/gtest.h>

#include "audio/ffmpeg_audio_args.h"
#include "audio/mix_format.h"

namespace velkor::audio {
namespace {

TEST(AudioMixFormat, SampleFormatTable) {
    struct Case {
        bool isFloat;
        int bits;
        const char* want;  // sample format, or the error text
        bool ok;
    };
    // Floats exist only at 32 and 64 bits. Integers are unsigned at 8 bits and signed
    // little-endian at 16, 24 and 32. Any other width yields an error naming its kind and bit
    // count.
    const Case cases[] = {
        {true, 32, "f32le", true},
        {true, 64, "f64le", true},
        {true, 16, "unsupported float format: 16 bits", false},
        {true, 24, "unsupported float format: 24 bits", false},
        {false, 8, "u8", true},
        {false, 16, "s16le", true},
        {false, 24, "s24le", true},
        {false, 32, "s32le", true},
        {false, 12, "unsupported pcm format: 12 bits", false},
        {false, 64, "unsupported pcm format: 64 bits", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "float=" << c.isFloat << " bits=" << c.bits);
        auto r = ffmpegSampleFormat(c.isFloat, c.bits);
        ASSERT_EQ(r.ok(), c.ok);
        EXPECT_EQ(c.ok ? *r : r.error().text(), c.want);
    }
}

TEST(AudioMixFormat, FromWaveFormat) {
    struct Case {
        const char* name;
        WaveFormat wf;
        const char* want;  // "rate ch blockAlign format", or the error text
    };
    // The fields go tag, channels, rate, block align, bits, subtype. A zero block align is derived
    // as channels times bytes per sample: 6 × 24/8 = 18. A zero rate, zero channels, or zero block
    // align together with zero bits is invalid.
    const Case cases[] = {
        {"extensible float", {kWaveFormatExtensible, 2, 48000, 8, 32, kSubtypeIeeeFloat}, "48000 2 8 f32le"},
        {"extensible pcm 32", {kWaveFormatExtensible, 2, 48000, 8, 32, kSubtypePcm}, "48000 2 8 s32le"},
        {"extensible pcm 24", {kWaveFormatExtensible, 2, 44100, 6, 24, kSubtypePcm}, "44100 2 6 s24le"},
        {"ieee float tag", {kWaveFormatIeeeFloat, 2, 48000, 8, 32, {}}, "48000 2 8 f32le"},
        {"ieee float 64", {kWaveFormatIeeeFloat, 1, 96000, 8, 64, {}}, "96000 1 8 f64le"},
        // The float subtype only counts for the extensible tag.
        {"pcm tag ignores subformat", {kWaveFormatPcm, 2, 48000, 4, 16, kSubtypeIeeeFloat}, "48000 2 4 s16le"},
        {"pcm 8", {kWaveFormatPcm, 1, 8000, 1, 8, {}}, "8000 1 1 u8"},
        {"block align derived", {kWaveFormatPcm, 6, 48000, 0, 24, {}}, "48000 6 18 s24le"},
        {"odd pcm width", {kWaveFormatPcm, 2, 48000, 0, 20, {}}, "unsupported pcm format: 20 bits"},
        {"zero rate", {kWaveFormatPcm, 2, 0, 4, 16, {}}, "wasapi format is invalid"},
        {"zero channels", {kWaveFormatPcm, 0, 48000, 4, 16, {}}, "wasapi format is invalid"},
        {"zero block align and bits", {kWaveFormatPcm, 2, 48000, 0, 0, {}}, "wasapi format is invalid"},
        {"odd float width", {kWaveFormatExtensible, 2, 48000, 6, 24, kSubtypeIeeeFloat},
         "unsupported float format: 24 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = deriveMixFormat(pcmLayoutFromWaveFormat(c.wf));
        std::string got = m ? std::to_string(m->sampleRate) + " " + std::to_string(m->channels) + " " +
                                  std::to_string(m->blockAlign) + " " + m->sampleFormat
                            : m.error().text();
        EXPECT_EQ(got, c.want);
    }
}

TEST(AudioFFmpegArgs, PipeEncoderHasTheTwentyTwoArguments) {
    auto mix = deriveMixFormat(pcmLayoutFromWaveFormat({kWaveFormatExtensible, 2, 48000, 8, 32, kSubtypeIeeeFloat}));
    ASSERT_TRUE(mix.ok());
    // Raw samples arrive on stdin in the mix format and leave as Opus over RTP to loopback at the
    // given port. The payload type appears as "111" and the port as 40123.
    const std::vector<std::string> want = {
        "-loglevel", "info",  "-f",   "f32le",   "-ac",          "2",     "-ar",           "48000",
        "-i",        "pipe:0", "-vn", "-c:a",    "libopus",      "-b:a",  "128k",          "-application",
        "audio",     "-payload_type", "111", "-f", "rtp", "rtp://127.0.0.1:40123?pkt_size=1200"};
    EXPECT_EQ(pipeEncoderArgs(*mix, 111, 40123), want);
    EXPECT_EQ(want.size(), 22u);
}

TEST(AudioFFmpegArgs, CaptureInputs) {
    // Every capture input shares this output tail: 2 channels at 48000 Hz, Opus at 128k, payload
    // 96, packets of at most 1200 bytes.
    const std::vector<std::string> tail = {"-vn", "-ac", "2", "-ar", "48000", "-c:a", "libopus", "-b:a", "128k",
                                           "-application", "audio", "-payload_type", "96", "-f", "rtp",
                                           "rtp://127.0.0.1:5004?pkt_size=1200"};
    auto with = [&](std::vector<std::string> head) {
        std::vector<std::string> all = {"-loglevel", "info", "-fflags", "nobuffer"};
        all.insert(all.end(), head.begin(), head.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // Only a loopback input adds "-loopback 1". DirectShow names its device as "audio=<name>".
    // Pulse fixes rate, channels and fragment size, and re-times its samples with the
    // asettb/asetpts filter.
    EXPECT_EQ(captureEncoderArgs({"wasapi", "default", true}, 96, 5004),
              with({"-f", "wasapi", "-loopback", "1", "-i", "default"}));
    EXPECT_EQ(captureEncoderArgs({"dshow", "Stereo Mix (Realtek Audio)", false}, 96, 5004),
              with({"-f", "dshow", "-i", "audio=Stereo Mix (Realtek Audio)"}));
    EXPECT_EQ(captureEncoderArgs({"pulse", "@DEFAULT_MONITOR@", true}, 96, 5004),
              with({"-f", "pulse", "-sample_rate", "48000", "-channels", "2", "-fragment_size", "3840", "-i",
                    "@DEFAULT_MONITOR@", "-af", "asettb=1/48000,asetpts=N"}));
}

}  // namespace
}  // namespace velkor::audio
