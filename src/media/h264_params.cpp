/*
 * Maps quality names to preset settings and supplies defaults for out-of-range pipeline fields.
 */
#include "media/h264_params.h"

#include "core/strings.h"

namespace velkor::media {

std::string normalizeQualityName(std::string_view name) {
    std::string n = toLower(trim(name));
    // Unknown names become "smart", which qualityPresetFor treats like "balance".
    if (n == "smart" || n == "balance" || n == "economy" || n == "quality") return n;
    return "smart";
}

streamQualityPreset qualityPresetFor(std::string_view name) {
    std::string n = normalizeQualityName(name);
    if (n == "quality") {
        // The trailing values are Base64MaxW, Base64Quality and Base64FPS in order; the H264
        // member is filled on the next line.
        streamQualityPreset p{"quality", {}, 1280, 75, 20};
        p.H264 = {.Width = 1920, .Height = 1080, .FPS = 30, .BitrateKbps = 8000, .MaxrateKbps = 12000, .BufsizeKbps = 16000};
        return p;
    }
    if (n == "economy") {
        streamQualityPreset p{"economy", {}, 800, 40, 8};
        p.H264 = {.Width = 960, .Height = 540, .FPS = 10, .BitrateKbps = 900, .MaxrateKbps = 1200, .BufsizeKbps = 1800};
        return p;
    }
    streamQualityPreset p{"balance", {}, 960, 55, 12};
    p.H264 = {.Width = 1280, .Height = 720, .FPS = 15, .BitrateKbps = 2200, .MaxrateKbps = 3000, .BufsizeKbps = 4000};
    return p;
}

int effectiveFPS(const h264Params& p) { return p.FPS < 1 ? 30 : p.FPS; }

int effectiveWidth(const h264Params& p) {
    int w = p.Width <= 0 ? 1280 : p.Width;
    // Odd sizes round up by one, e.g. 1279 becomes 1280; the height below does the same.
    return w % 2 ? w + 1 : w;
}

int effectiveHeight(const h264Params& p) {
    int h = p.Height <= 0 ? 720 : p.Height;
    return h % 2 ? h + 1 : h;
}

// Integer division drops the remainder: 30 fps gives 3000, and 7 fps gives 12857 instead of
// 12857.14.
uint32_t frameStep(int fps) { return uint32_t(90000 / (fps < 1 ? 30 : fps)); }

}  // namespace velkor::media
