#pragma once
// The FFmpeg capture path's input: which FFmpeg input format and device capture the system
// sound, chosen from VELKOR_AUDIO_FMT / VELKOR_AUDIO_DEVICE or by probing FFmpeg.
//
// Linux: "pulse" with the monitor of the default sink ("@DEFAULT_MONITOR@") unless a device is
// named. Windows (kept as portable, tested rules): "wasapi" loopback of "default", else "dshow"
// with the device that pickDShowAudioDevice chooses.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/log.h"

namespace velkor::audio {

inline constexpr std::string_view kPulseDefaultMonitor = "@DEFAULT_MONITOR@";

struct AudioInputChoice {
    std::string format;   // "pulse", "wasapi" or "dshow"
    std::string device;
    bool loopback = false;  // true for "wasapi"
    bool operator==(const AudioInputChoice&) const = default;
};

// What the choice may ask of FFmpeg; each is only called when the rules need it.
struct AudioInputProbes {
    std::function<bool(std::string_view device)> hasDevice;
    std::function<Result<std::string>()> pickDShowDevice;  // Windows only
};

// The environment values, already trimmed; empty means unset.
struct AudioInputEnv {
    std::string format;  // VELKOR_AUDIO_FMT
    std::string device;  // VELKOR_AUDIO_DEVICE
};

AudioInputEnv readAudioInputEnv();

// Linux rules: VELKOR_AUDIO_FMT must be "pulse" (any letter case); without it FFmpeg must offer
// the "pulse" input device.
Result<AudioInputChoice> chooseLinuxAudioInput(const AudioInputEnv& env, const AudioInputProbes& probes,
                                               const LogSink& log);

// Windows rules: "wasapi" or "dshow" (any letter case); without a forced format, "wasapi" when
// FFmpeg lists it, else the automatic DirectShow choice.
Result<AudioInputChoice> chooseWindowsAudioInput(const AudioInputEnv& env, const AudioInputProbes& probes,
                                                 const LogSink& log);

// Reads the environment and applies this platform's rules, probing the FFmpeg at `ffmpegPath`.
Result<AudioInputChoice> detectAudioInput(const std::string& ffmpegPath, const LogSink& log);

}  // namespace velkor::audio
