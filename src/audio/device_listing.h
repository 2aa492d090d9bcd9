#pragma once
// FFmpeg device listings: which input devices an FFmpeg build offers, and the DirectShow audio
// devices of a Windows machine with the rule that picks the one carrying the system sound.
// The parsers are pure; the two probes run FFmpeg and parse what it prints.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/log.h"

namespace velkor::audio {

// Parses "ffmpeg -hide_banner -devices": true when a line's second field is `device`
// (compared in lower case) and its first field holds "d" (demuxing supported).
bool devicesListHas(std::string_view output, std::string_view device);

// Runs "ffmpeg -hide_banner -devices"; a failed run means false.
bool ffmpegHasDevice(const std::string& ffmpegPath, std::string_view device);

// Device names from "ffmpeg -list_devices true -f dshow -i dummy": the quoted names between the
// "DirectShow audio devices" and "DirectShow video devices" lines, "Alternative name" lines skipped.
std::vector<std::string> parseDShowAudioDevices(std::string_view listing);

struct DShowChoice {
    std::string device;
    bool matchedKey = false;  // false: no loopback-like name, the first device was taken
};

// The choice rule: the first device whose lower-cased name holds "virtual-audio-capturer",
// "stereo mix", "what u hear", "loopback" or "mix" (keys tried in this order), else the first one.
// nullopt when the list is empty.
std::optional<DShowChoice> chooseDShowAudioDevice(const std::vector<std::string>& devices);

// Runs the DirectShow listing, parses it and applies the choice rule, logging the choice.
Result<std::string> pickDShowAudioDevice(const std::string& ffmpegPath, const LogSink& log);

}  // namespace velkor::audio
