/*
 * Turns a capture layout into the mix format FFmpeg's raw input is started with: it fills a
 * missing block align, rejects zero values, and maps the float flag and sample width to FFmpeg's
 * raw sample format name. pcmLayoutFromWaveFormat builds the same layout from a WAVEFORMATEX-style
 * record.
 */
#include "audio/mix_format.h"

#include <fmt/format.h>

namespace velkor::audio {

Result<std::string> ffmpegSampleFormat(bool isFloat, int bitsPerSample) {
    if (isFloat) {
        switch (bitsPerSample) {
            case 32: return std::string("f32le");
            case 64: return std::string("f64le");
            default: return Error(fmt::format("unsupported float format: {} bits", bitsPerSample));
        }
    }
    switch (bitsPerSample) {
        case 8: return std::string("u8");
        case 16: return std::string("s16le");
        case 24: return std::string("s24le");
        case 32: return std::string("s32le");
        default: return Error(fmt::format("unsupported pcm format: {} bits", bitsPerSample));
    }
}

PcmLayout pcmLayoutFromWaveFormat(const WaveFormat& wf) {
    PcmLayout l;
    l.sampleRate = wf.samplesPerSec;
    l.channels = wf.channels;
    l.blockAlign = wf.blockAlign;
    l.bitsPerSample = wf.bitsPerSample;
    // Float either by the plain float tag or by the extensible tag with the float subtype;
    // extensible with any other subtype stays integer.
    l.isFloat = wf.formatTag == kWaveFormatIeeeFloat ||
                (wf.formatTag == kWaveFormatExtensible && wf.subFormat == kSubtypeIeeeFloat);
    return l;
}

Result<MixFormat> deriveMixFormat(const PcmLayout& layout) {
    MixFormat m;
    m.sampleRate = layout.sampleRate;
    m.channels = layout.channels;
    m.bitsPerSample = layout.bitsPerSample;
    m.isFloat = layout.isFloat;
    m.blockAlign = layout.blockAlign;
    // Two channels of 24 bits with no block align give 2 × ((24 + 7) / 8) = 2 × 3 = 6 bytes per
    // frame.
    if (m.blockAlign == 0 && m.channels != 0 && m.bitsPerSample != 0) {
        m.blockAlign = static_cast<uint16_t>(m.channels * ((m.bitsPerSample + 7) / 8));
    }
    // Checked after the default, so a layout with zero bits and zero block align is still
    // rejected.
    if (m.sampleRate == 0 || m.channels == 0 || m.blockAlign == 0) {
        return Error("wasapi format is invalid");
    }
    // The width must be in the table: an integer layout of 20 bits fails here.
    auto fmtName = ffmpegSampleFormat(m.isFloat, m.bitsPerSample);
    if (!fmtName) return fmtName.error();
    m.sampleFormat = std::move(*fmtName);
    return m;
}

}  // namespace velkor::audio
