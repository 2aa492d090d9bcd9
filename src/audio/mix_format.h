#pragma once
// The capture device's mix format and the FFmpeg raw sample format that matches it.
//
// Two sources describe a mix format: the Windows WAVEFORMATEX / WAVEFORMATEXTENSIBLE record of
// the default playback device (kept here as portable data so its rules stay tested), and the
// platform's sound capture, which reports the same values directly as a PcmLayout
// (platform/audio_capture.h).
#include <array>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "platform/audio_capture.h"

namespace velkor::audio {

inline constexpr uint16_t kWaveFormatPcm = 0x0001;
inline constexpr uint16_t kWaveFormatIeeeFloat = 0x0003;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// A GUID in its in-memory (little-endian fields) form: Data1, Data2, Data3, Data4[8].
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

// 00000003-0000-0010-8000-00aa00389b71
inline constexpr Guid kSubtypeIeeeFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// 00000001-0000-0010-8000-00aa00389b71
inline constexpr Guid kSubtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The fields of WAVEFORMATEX that matter here, plus the SubFormat of WAVEFORMATEXTENSIBLE
// (only looked at when formatTag is kWaveFormatExtensible).
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    Guid subFormat{};
};

struct MixFormat {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    bool isFloat = false;
    std::string sampleFormat;  // FFmpeg's raw format name, e.g. "f32le"
};

// FFmpeg raw sample format for a float flag and a sample width:
// float 32 "f32le", float 64 "f64le", pcm 8 "u8", 16 "s16le", 24 "s24le", 32 "s32le".
Result<std::string> ffmpegSampleFormat(bool isFloat, int bitsPerSample);

// The float flag rule of WAVEFORMATEX(TENSIBLE): IEEE_FLOAT, or EXTENSIBLE with the float subtype.
PcmLayout pcmLayoutFromWaveFormat(const WaveFormat& wf);

// Completes and checks a layout: block align defaults to channels x ceil(bits / 8); a zero rate,
// channel count or block align is "wasapi format is invalid"; the sample format comes from the table.
Result<MixFormat> deriveMixFormat(const PcmLayout& layout);

}  // namespace velkor::audio
