/*
 * Finds out which input devices an FFmpeg build offers and which DirectShow audio devices it
 * lists, by running FFmpeg and parsing its printed text line by line. ffmpegHasDevice and
 * pickDShowAudioDevice each run FFmpeg once under a time limit and hand the output to the pure
 * parsers devicesListHas and parseDShowAudioDevices. chooseDShowAudioDevice then ranks the parsed
 * names by loopback-like keys. A run that fails leaves no device found.
 */
#include "audio/device_listing.h"

#include <array>
#include <cctype>
#include <chrono>

#include "core/process.h"
#include "core/strings.h"

namespace velkor::audio {
namespace {

// Probes run to completion; this limit only guards against an FFmpeg that never ends.
constexpr std::chrono::milliseconds kProbeLimit{60000};

// Splits on runs of whitespace and drops empty fields: "  D  pulse   PulseAudio" gives {"D",
// "pulse", "PulseAudio"}; the unsigned char cast keeps isspace defined for bytes above 127.
std::vector<std::string> fields(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

bool devicesListHas(std::string_view output, std::string_view device) {
    const std::string want = toLower(device);
    // The whole output is lowered once, so both the flag field and the name compare in lower case:
    // " D  pulse  PulseAudio" matches "pulse", while " E  pulse ..." fails because its flags hold
    // no "d".
    for (const auto& line : split(toLower(output), "\n")) {
        auto f = fields(line);
        if (f.size() >= 2 && f[1] == want && f[0].find('d') != std::string::npos) return true;
    }
    return false;
}

bool ffmpegHasDevice(const std::string& ffmpegPath, std::string_view device) {
    auto run = runAndCapture({ffmpegPath, "-hide_banner", "-devices"}, kProbeLimit);
    // A run that cannot start, runs past the limit or exits non-zero is treated as the device
    // being absent.
    if (!run || !run->status.success()) return false;
    return devicesListHas(run->output, device);
}

std::vector<std::string> parseDShowAudioDevices(std::string_view listing) {
    std::vector<std::string> devices;
    bool inAudio = false;
    for (const auto& raw : split(listing, "\n")) {
        const std::string line = trim(raw);
        if (line.find("DirectShow audio devices") != std::string::npos) {
            inAudio = true;
            continue;
        }
        if (line.find("DirectShow video devices") != std::string::npos) {
            inAudio = false;
            continue;
        }
        // "Alternative name" lines also carry a quoted string; skipping them keeps only the
        // displayed names.
        if (!inAudio || toLower(line).find("alternative name") != std::string::npos) continue;
        const size_t first = line.find('"');
        const size_t last = line.rfind('"');
        // Needs two distinct quotes with at least one character between them, so a line with `""`
        // adds nothing.
        if (first == std::string::npos || last == first || last - first < 2) continue;
        devices.push_back(line.substr(first + 1, last - first - 1));
    }
    return devices;
}

std::optional<DShowChoice> chooseDShowAudioDevice(const std::vector<std::string>& devices) {
    if (devices.empty()) return std::nullopt;
    static constexpr std::array<std::string_view, 5> keys = {"virtual-audio-capturer", "stereo mix", "what u hear",
                                                              "loopback", "mix"};
    // Keys form the outer loop, so key order outranks list order: with {"Line In Mix", "Stereo
    // Mix"} the "stereo mix" key picks the second device before "mix" could match the first.
    for (auto key : keys) {
        for (const auto& d : devices) {
            if (toLower(d).find(key) != std::string::npos) return DShowChoice{d, true};
        }
    }
    // No key matched: the first device is taken and flagged as a fallback for the log.
    return DShowChoice{devices.front(), false};
}

Result<std::string> pickDShowAudioDevice(const std::string& ffmpegPath, const LogSink& log) {
    // The listing always "fails" (there is no device named dummy): only the output counts.
    auto run = runAndCapture({ffmpegPath, "-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"},
                             kProbeLimit);
    std::vector<std::string> devices;
    // A failed run leaves the list empty, which ends in the not-found error below.
    if (run) devices = parseDShowAudioDevices(run->output);
    auto choice = chooseDShowAudioDevice(devices);
    if (!choice) return Error("dshow аудио-устройства не найдены (задайте VELKOR_AUDIO_DEVICE)");
    logLine(log, (choice->matchedKey ? "[audio] dshow device selected: " : "[audio] dshow device fallback: ") +
                     choice->device);
    return choice->device;
}

}  // namespace velkor::audio
