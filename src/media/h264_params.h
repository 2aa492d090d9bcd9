#pragma once
// Settings of one screen-video pipeline run, and the named quality presets.
#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::media {

struct h264Params {
    int Width = 0;        // largest output width; <= 0 means 1280
    int Height = 0;       // largest output height; <= 0 means 720
    int FPS = 0;          // capture and output rate; < 1 means 30
    int BitrateKbps = 0;  // <= 0: not passed to the encoder
    int MaxrateKbps = 0;  // <= 0: not passed
    int BufsizeKbps = 0;  // <= 0: not passed
    bool DrawMouse = false;
    int CaptureX = 0, CaptureY = 0;  // top-left of the captured rectangle (may be negative on Windows)
    int CaptureW = 0, CaptureH = 0;  // <= 0: no rectangle given
    bool CaptureAll = false;         // the whole virtual desktop
    int CaptureIndex = 0;            // index into the display list
    std::string DisplayName;         // X display to capture; empty: $DISPLAY
    bool operator==(const h264Params&) const = default;
};

struct streamQualityPreset {
    std::string Name;
    h264Params H264;
    int Base64MaxW = 0;     // JPEG path: largest frame width
    int Base64Quality = 0;  // JPEG path: encoder quality 1..100
    int Base64FPS = 0;      // JPEG path: frames per second
    bool operator==(const streamQualityPreset&) const = default;
};

// Trimmed and lower-cased; one of "smart", "balance", "economy", "quality", else "smart".
std::string normalizeQualityName(std::string_view name);
// "economy" and "quality" pick their presets; everything else ("smart" included) "balance".
streamQualityPreset qualityPresetFor(std::string_view name);

// Effective values of a run (the defaults for out-of-range fields).
int effectiveFPS(const h264Params& p);
int effectiveWidth(const h264Params& p);
int effectiveHeight(const h264Params& p);
// RTP timestamp step per frame at 90 kHz: 90000 / fps, integer division.
uint32_t frameStep(int fps);

}  // namespace velkor::media
