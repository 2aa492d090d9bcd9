/*
 * Chooses the ffmpeg audio input format and device for the platform. An explicit VELKOR_AUDIO_FMT
 * wins; otherwise ffmpeg is probed for a loopback-capable format, and on Windows a dshow device
 * picker is the last resort. The choice functions take the environment and probes as arguments,
 * and detectAudioInput binds the probes to the given ffmpeg binary. Format names are compared
 * lower-cased, and each choice is logged before it is returned.
 */
#include "audio/audio_input.h"

#include <fmt/format.h>

#include "audio/device_listing.h"
#include "core/strings.h"
#include "media/env_setting.h"

namespace velkor::audio {
namespace {

std::string envValue(const char* name) { return media::envSetting(name).value_or(std::string()); }

Error unknownFormat(const std::string& lowered) {
    return Error(fmt::format("неизвестный VELKOR_AUDIO_FMT: {}", lowered));
}

}  // namespace

AudioInputEnv readAudioInputEnv() { return {envValue("VELKOR_AUDIO_FMT"), envValue("VELKOR_AUDIO_DEVICE")}; }

Result<AudioInputChoice> chooseLinuxAudioInput(const AudioInputEnv& env, const AudioInputProbes& probes,
                                               const LogSink& log) {
    // With an explicit format only pulse is accepted here ("PULSE" works, "alsa" fails), and an
    // empty device falls back to the default monitor.
    if (!env.format.empty()) {
        const std::string fmtName = toLower(env.format);
        if (fmtName != "pulse") return unknownFormat(fmtName);
        AudioInputChoice c{"pulse", env.device.empty() ? std::string(kPulseDefaultMonitor) : env.device, true};
        logLine(log, "[audio] input: " + c.format + " device=" + c.device);
        return c;
    }
    // A missing probe function or a negative probe leaves no fallback on Linux.
    if (probes.hasDevice && probes.hasDevice("pulse")) {
        AudioInputChoice c{"pulse", std::string(kPulseDefaultMonitor), true};
        logLine(log, "[audio] input: pulse device=" + c.device + " loopback=1");
        return c;
    }
    return Error("ffmpeg не поддерживает ввод pulse (задайте VELKOR_AUDIO_FMT)");
}

Result<AudioInputChoice> chooseWindowsAudioInput(const AudioInputEnv& env, const AudioInputProbes& probes,
                                                 const LogSink& log) {
    // A missing picker is an error telling the user to set VELKOR_AUDIO_DEVICE; the picker's own
    // error is passed through unchanged.
    auto pickDShow = [&]() -> Result<std::string> {
        if (!probes.pickDShowDevice) return Error("dshow аудио-устройства не найдены (задайте VELKOR_AUDIO_DEVICE)");
        return probes.pickDShowDevice();
    };
    if (!env.format.empty()) {
        const std::string fmtName = toLower(env.format);
        AudioInputChoice c;
        if (fmtName == "wasapi") {
            // Wasapi with no device uses "default" and is marked for loopback; dshow with no
            // device asks the picker and is never loopback.
            c = {"wasapi", env.device.empty() ? std::string("default") : env.device, true};
        } else if (fmtName == "dshow") {
            std::string device = env.device;
            if (device.empty()) {
                auto picked = pickDShow();
                if (!picked) return picked.error();
                device = std::move(*picked);
            }
            c = {"dshow", std::move(device), false};
        } else {
            return unknownFormat(fmtName);
        }
        logLine(log, "[audio] input: " + c.format + " device=" + c.device);
        return c;
    }
    // Without an explicit format, wasapi on the default device is preferred; only when it is
    // absent does the dshow picker run.
    if (probes.hasDevice && probes.hasDevice("wasapi")) {
        logLine(log, "[audio] input: wasapi device=default loopback=1");
        return AudioInputChoice{"wasapi", "default", true};
    }
    auto picked = pickDShow();
    if (!picked) return picked.error();
    logLine(log, "[audio] input: dshow device=" + *picked);
    return AudioInputChoice{"dshow", std::move(*picked), false};
}

Result<AudioInputChoice> detectAudioInput(const std::string& ffmpegPath, const LogSink& log) {
    AudioInputProbes probes;
    // The lambdas capture ffmpegPath and log by reference, which is valid because the probes are
    // only used within this call.
    probes.hasDevice = [&](std::string_view device) { return ffmpegHasDevice(ffmpegPath, device); };
#ifdef _WIN32
    probes.pickDShowDevice = [&] { return pickDShowAudioDevice(ffmpegPath, log); };
    return chooseWindowsAudioInput(readAudioInputEnv(), probes, log);
#else
    return chooseLinuxAudioInput(readAudioInputEnv(), probes, log);
#endif
}

}  // namespace velkor::audio
