/*
 * Tests the H.264 capture settings and the FFmpeg command lines built from them. Quality names are
 * normalized to one of three presets, each with fixed size, rate, bitrate and Base64 settings.
 * frameStep turns a frame rate into an RTP step. The SDP scan finds the H.264 and Opus payload
 * types. The Windows and X11 builders turn a preset plus capture fields into argument lists: the
 * source grabber, the capture rectangle, the pointer flag, a shrink-then-even scale filter, rate
 * control, and a fixed FLV-to-stdout tail. Most tables check single flags through after(), and a
 * few full lists pin the whole order.
 */
#include "media/h264_args.h"

#include <gtest/gtest.h>

#include "media/h264_params.h"
#include "media/sdp_payload.h"

using namespace velkor::media;
using strings = std::vector<std::string>;

namespace {

// The value following `flag`, or "<absent>".
std::string after(const strings& a, const std::string& flag) {
    // The bound i + 1 < size means a flag in last place has no value and reads as absent. The
    // first match wins, so after(a, "-f") gives the input source, not the later output format
    // "flv".
    for (size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i] == flag) return a[i + 1];
    return "<absent>";
}

// Only the encoder part of a preset is kept, and capture fields are then set per test.
h264Params preset(const char* name) { return qualityPresetFor(name).H264; }

// Shrinks the picture to fit 1280x720 while keeping its aspect ratio, then rounds both sides down
// to even. The escaped commas keep min() in one filter argument.
const std::string kBalanceFilter =
    "scale=min(iw\\,1280):min(ih\\,720):force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2";

}  // namespace

TEST(QualityPresets, NamesAndTables) {
    struct tc {
        const char* in;
        const char* normalized;
        const char* preset;
    };
    // Names are trimmed and lowercased. Any unknown or empty name becomes "smart", and "smart"
    // selects the balance preset.
    const tc cases[] = {
        {"  SMART ", "smart", "balance"}, {"balance", "balance", "balance"}, {"Economy", "economy", "economy"},
        {"quality\n", "quality", "quality"}, {"ultra", "smart", "balance"},   {"", "smart", "balance"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeQualityName(c.in), c.normalized) << c.in;
        EXPECT_EQ(qualityPresetFor(c.in).Name, c.preset) << c.in;
    }
    struct row {
        const char* name;
        int w, h, fps, br, mr, bs, jw, jq, jf;
    };
    // Columns after the name: width, height, fps, then bitrate, maxrate and bufsize in kbps, then
    // Base64 maximum width, quality and fps.
    const row rows[] = {{"quality", 1920, 1080, 30, 8000, 12000, 16000, 1280, 75, 20},
                        {"balance", 1280, 720, 15, 2200, 3000, 4000, 960, 55, 12},
                        {"economy", 960, 540, 10, 900, 1200, 1800, 800, 40, 8}};
    for (const auto& r : rows) {
        auto p = qualityPresetFor(r.name);
        // The designated initializer leaves every capture field at its default, so the comparison
        // also checks that a preset sets none of them.
        h264Params want{.Width = r.w, .Height = r.h, .FPS = r.fps, .BitrateKbps = r.br, .MaxrateKbps = r.mr,
                        .BufsizeKbps = r.bs};
        EXPECT_EQ(p.H264, want) << r.name;  // capture fields zero, pointer hidden
        EXPECT_EQ(p.Base64MaxW, r.jw) << r.name;
        EXPECT_EQ(p.Base64Quality, r.jq) << r.name;
        EXPECT_EQ(p.Base64FPS, r.jf) << r.name;
    }
}

TEST(QualityPresets, FrameStep) {
    // The step is 90000 / fps in RTP ticks: 30 fps gives 3000, 15 gives 6000 and 10 gives 9000. A
    // rate of 0 takes the 30 fps step, and 7 fps gives 90000 / 7 = 12857.14, truncated to 12857.
    EXPECT_EQ(frameStep(30), 3000u);
    EXPECT_EQ(frameStep(15), 6000u);
    EXPECT_EQ(frameStep(10), 9000u);
    EXPECT_EQ(frameStep(0), 3000u);
    EXPECT_EQ(frameStep(7), 12857u);
}

TEST(SdpPayloadType, Scan) {
    struct tc {
        const char* name;
        std::string sdp;
        int h264;  // -1: not found
        int opus;
    };
    // The scan takes the first usable rtpmap line. Payload types above 127 are skipped, codec
    // tokens must match case exactly, a non-numeric type does not match, and leading or extra
    // blanks are tolerated.
    const tc cases[] = {
        {"both", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102 96\r\na=rtpmap:102 H264/90000\r\na=rtpmap:111 opus/48000/2\r\n",
         102, 111},
        {"payload above 127 skipped, next line taken", "a=rtpmap:200 H264/90000\na=rtpmap:125 H264/90000\n", 125, -1},
        {"token is case-sensitive", "a=rtpmap:96 h264/90000\na=rtpmap:111 OPUS/48000/2\n", -1, -1},
        {"not a number", "a=rtpmap:x96 H264/90000\n", -1, -1},
        {"indented line and extra blanks", "   a=rtpmap:  97   H264/90000  \n", 97, -1},
        {"empty", "", -1, -1},
    };
    for (const auto& c : cases) {
        auto h = findH264PTFromSDP(c.sdp);
        auto o = findOpusPTFromSDP(c.sdp);
        // A negative expectation means the lookup fails with its fixed message.
        if (c.h264 < 0) {
            ASSERT_FALSE(h.ok()) << c.name;
            EXPECT_EQ(h.error().text(), "H264 payload type not found in SDP");
        } else {
            ASSERT_TRUE(h.ok()) << c.name;
            EXPECT_EQ(*h, c.h264) << c.name;
        }
        if (c.opus < 0) {
            ASSERT_FALSE(o.ok()) << c.name;
            EXPECT_EQ(o.error().text(), "Opus payload type not found in SDP");
        } else {
            ASSERT_TRUE(o.ok()) << c.name;
            EXPECT_EQ(*o, c.opus) << c.name;
        }
    }
}

TEST(WindowsH264Args, FullListForOneDisplay) {
    auto p = preset("balance");
    p.CaptureX = -1920;
    p.CaptureY = -200;
    p.CaptureW = 1280;
    p.CaptureH = 1024;
    // Balance with the pointer hidden uses gdigrab even though ddagrab is allowed. Negative
    // offsets pass through unchanged, -g equals the frame rate, and no -copyts or -enc_time_base
    // appears in the Windows list.
    EXPECT_EQ(buildWindowsH264Args(p, "h264_mf", true),
              (strings{"-loglevel", "info", "-f", "gdigrab", "-framerate", "15", "-draw_mouse", "0", "-offset_x", "-1920",
                       "-offset_y", "-200", "-video_size", "1280x1024", "-i", "desktop", "-vf", kBalanceFilter, "-pix_fmt",
                       "nv12", "-fps_mode", "passthrough", "-c:v", "h264_mf", "-b:v", "2200k", "-maxrate", "3000k",
                       "-bufsize", "4000k", "-g", "15", "-bf", "0", "-flush_packets", "1", "-f", "flv",
                       "-"}));
}

TEST(WindowsH264Args, SourceAndCaptureTable) {
    struct tc {
        const char* name;
        bool drawMouse, tryDda, all;
        int index, w, h;
        std::string source, drawMouseArg, outputIdx, offsetX, videoSize;
    };
    // ddagrab is chosen only when it is allowed and the pointer is drawn. It gets -output_idx only
    // for a non-negative index when not capturing all displays. gdigrab gets offsets and
    // -video_size only for a single display whose width and height are both nonzero, and
    // -draw_mouse 0 only when the pointer is hidden.
    const tc cases[] = {
        {"ddagrab with the pointer", true, true, false, 1, 1920, 1080, "ddagrab", "<absent>", "1", "<absent>", "<absent>"},
        {"hidden pointer always gdigrab", false, true, false, 1, 1920, 1080, "gdigrab", "0", "<absent>", "0", "1920x1080"},
        {"gdigrab with the pointer", true, false, false, 1, 1920, 1080, "gdigrab", "<absent>", "<absent>", "0",
         "1920x1080"},
        {"all displays: whole desktop", false, false, true, 0, 1920, 1080, "gdigrab", "0", "<absent>", "<absent>",
         "<absent>"},
        {"ddagrab all displays: no index", true, true, true, 2, 0, 0, "ddagrab", "<absent>", "<absent>", "<absent>",
         "<absent>"},
        {"ddagrab negative index", true, true, false, -1, 0, 0, "ddagrab", "<absent>", "<absent>", "<absent>", "<absent>"},
        {"no rectangle", false, false, false, 0, 0, 1080, "gdigrab", "0", "<absent>", "<absent>", "<absent>"},
    };
    for (const auto& c : cases) {
        auto p = preset("quality");
        p.DrawMouse = c.drawMouse;
        p.CaptureAll = c.all;
        p.CaptureIndex = c.index;
        p.CaptureW = c.w;
        p.CaptureH = c.h;
        auto a = buildWindowsH264Args(p, "h264_nvenc", c.tryDda);
        EXPECT_EQ(after(a, "-f"), c.source) << c.name;
        EXPECT_EQ(after(a, "-draw_mouse"), c.drawMouseArg) << c.name;
        EXPECT_EQ(after(a, "-output_idx"), c.outputIdx) << c.name;
        EXPECT_EQ(after(a, "-offset_x"), c.offsetX) << c.name;
        EXPECT_EQ(after(a, "-video_size"), c.videoSize) << c.name;
        // Whichever grabber is chosen, the input name is "desktop".
        EXPECT_EQ(after(a, "-i"), "desktop") << c.name;
    }
}

TEST(H264Args, DefaultsAndRateControlOnBothPlatforms) {
    struct tc {
        const char* name;
        h264Params p;
        std::string framerate, gop, filterW, filterH, bv, maxrate, bufsize;
    };
    // An odd size is raised to even (1279x719 becomes 1280x720). A zero size gives 1280x720. A
    // zero or negative fps gives 30, with the GOP matching it. Each rate-control flag appears only
    // when its own value is set.
    const tc cases[] = {
        {"odd width raised", {.Width = 1279, .Height = 719, .FPS = 12}, "12", "12", "1280", "720", "<absent>", "<absent>",
         "<absent>"},
        {"zero size and rate: defaults", {}, "30", "30", "1280", "720", "<absent>", "<absent>", "<absent>"},
        {"negative fps", {.Width = 960, .Height = 540, .FPS = -5, .BitrateKbps = 900}, "30", "30", "960", "540", "900k",
         "<absent>", "<absent>"},
        {"only maxrate and bufsize", {.FPS = 10, .MaxrateKbps = 1200, .BufsizeKbps = 1800}, "10", "10", "1280", "720",
         "<absent>", "1200k", "1800k"},
    };
    for (const auto& c : cases) {
        // The expected shrink stage is built from each case's size, so one table serves both
        // platforms.
        const std::string shrink = "scale=min(iw\\," + c.filterW + "):min(ih\\," + c.filterH +
                                   "):force_original_aspect_ratio=decrease,";
        const std::string even = "scale=trunc(iw/2)*2:trunc(ih/2)*2";
        // Linux converts to nv12 in the shrinking scaler (one scaler pass per picture).
        const std::pair<strings, std::string> lists[] = {
            {buildWindowsH264Args(c.p, "h264_mf", false), shrink + even},
            {buildX11H264Args(c.p, "libx264", ":0"), shrink + "format=nv12," + even},
        };
        for (const auto& [a, filter] : lists) {
            EXPECT_EQ(after(a, "-framerate"), c.framerate) << c.name;
            EXPECT_EQ(after(a, "-g"), c.gop) << c.name;
            EXPECT_EQ(after(a, "-vf"), filter) << c.name;
            EXPECT_EQ(after(a, "-b:v"), c.bv) << c.name;
            EXPECT_EQ(after(a, "-maxrate"), c.maxrate) << c.name;
            EXPECT_EQ(after(a, "-bufsize"), c.bufsize) << c.name;
            EXPECT_EQ(after(a, "-bf"), "0") << c.name;
            // The size check keeps the end - 5 slice within the list.
            ASSERT_GE(a.size(), 5u);
            // Both builders end with the same five-element tail: packets flushed one at a time,
            // FLV written to stdout.
            EXPECT_EQ(strings(a.end() - 5, a.end()), (strings{"-flush_packets", "1", "-f", "flv", "-"}))
                << c.name;
        }
    }
}

TEST(X11H264Args, FullListForOneDisplay) {
    auto p = preset("quality");
    p.CaptureX = 1920;
    p.CaptureW = 1920;
    p.CaptureH = 1080;
    // The X11 input is the display followed by +x,y of the rectangle, here ":90+1920,0", with the
    // size in -video_size. X11 also adds -copyts and a 90 kHz encoder time base, and libx264 gets
    // the baseline, veryfast and zerolatency options.
    EXPECT_EQ(buildX11H264Args(p, "libx264", ":90"),
              (strings{"-loglevel", "info", "-copyts", "-f", "x11grab", "-framerate", "30", "-draw_mouse", "0", "-video_size",
                       "1920x1080", "-i", ":90+1920,0", "-vf",
                       "scale=min(iw\\,1920):min(ih\\,1080):force_original_aspect_ratio=decrease,format=nv12,"
                       "scale=trunc(iw/2)*2:trunc(ih/2)*2",
                       "-pix_fmt", "nv12", "-fps_mode", "passthrough", "-enc_time_base", "1:90000", "-c:v", "libx264",
                       "-profile:v", "baseline", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "8000k", "-maxrate",
                       "12000k", "-bufsize", "16000k", "-g", "30", "-bf", "0", "-flush_packets", "1", "-f",
                       "flv", "-"}));
}

TEST(X11H264Args, CaptureAndEncoderTable) {
    struct tc {
        const char* name;
        bool drawMouse, all;
        int x, y, w, h;
        std::string encoder;
        std::string input, videoSize, drawMouseArg, profile, tune;
    };
    // libx264 gets both profile and tune, h264_nvenc only the profile, and any other encoder
    // neither. Capturing all displays, or a zero-sized rectangle, drops the offset and
    // -video_size, and the input becomes the display alone.
    const tc cases[] = {
        {"pointer drawn: no flag", true, false, 0, 0, 1920, 1080, "libx264", ":1.0+0,0", "1920x1080", "<absent>", "baseline",
         "zerolatency"},
        {"pointer hidden", false, false, 0, 0, 1920, 1080, "libx264", ":1.0+0,0", "1920x1080", "0", "baseline",
         "zerolatency"},
        {"all displays: whole screen", false, true, 1920, 0, 1920, 1080, "libx264", ":1.0", "<absent>", "0", "baseline",
         "zerolatency"},
        {"no rectangle: whole screen", false, false, 0, 0, 0, 0, "libx264", ":1.0", "<absent>", "0", "baseline",
         "zerolatency"},
        {"hardware encoder: profile only", false, false, 0, 1080, 1280, 1024, "h264_nvenc", ":1.0+0,1080", "1280x1024",
         "0", "baseline", "<absent>"},
        {"unknown encoder: no extra options", false, false, 0, 0, 640, 480, "h264_v4l2m2m", ":1.0+0,0", "640x480", "0",
         "<absent>", "<absent>"},
    };
    for (const auto& c : cases) {
        auto p = preset("economy");
        p.DrawMouse = c.drawMouse;
        p.CaptureAll = c.all;
        p.CaptureX = c.x;
        p.CaptureY = c.y;
        p.CaptureW = c.w;
        p.CaptureH = c.h;
        auto a = buildX11H264Args(p, c.encoder, ":1.0");
        EXPECT_EQ(after(a, "-f"), "x11grab") << c.name;
        EXPECT_EQ(after(a, "-i"), c.input) << c.name;
        EXPECT_EQ(after(a, "-video_size"), c.videoSize) << c.name;
        EXPECT_EQ(after(a, "-draw_mouse"), c.drawMouseArg) << c.name;
        EXPECT_EQ(after(a, "-c:v"), c.encoder) << c.name;
        EXPECT_EQ(after(a, "-profile:v"), c.profile) << c.name;
        EXPECT_EQ(after(a, "-tune"), c.tune) << c.name;
    }
}

TEST(H264Args, EveryPresetWithEveryFlagOnBothPlatforms) {
    struct want {
        const char* preset;
        const char* fps;
        const char* filterSize;
        const char* bv;
        const char* maxrate;
        const char* bufsize;
    };
    const want presets[] = {{"quality", "30", "1920):min(ih\\,1080)", "8000k", "12000k", "16000k"},
                            {"balance", "15", "1280):min(ih\\,720)", "2200k", "3000k", "4000k"},
                            {"economy", "10", "960):min(ih\\,540)", "900k", "1200k", "1800k"}};
    // Three presets times pointer, all-displays and ddagrab flags give 24 combinations, each
    // checked on both platforms.
    for (const auto& w : presets)
        for (bool mouse : {false, true})
            for (bool all : {false, true})
                for (bool dda : {false, true}) {
                    auto p = preset(w.preset);
                    p.DrawMouse = mouse;
                    p.CaptureAll = all;
                    p.CaptureX = 1920;
                    p.CaptureW = 1280;
                    p.CaptureH = 1024;
                    p.CaptureIndex = 1;
                    const std::string name = std::string(w.preset) + (mouse ? " mouse" : "") + (all ? " all" : "") +
                                             (dda ? " dda" : "");
                    auto win = buildWindowsH264Args(p, "h264_mf", dda);
                    auto x11 = buildX11H264Args(p, "libx264", ":5");
                    for (const auto* a : {&win, &x11}) {
                        EXPECT_EQ(after(*a, "-framerate"), w.fps) << name;
                        EXPECT_EQ(after(*a, "-g"), w.fps) << name;
                        EXPECT_NE(after(*a, "-vf").find(w.filterSize), std::string::npos) << name;
                        EXPECT_EQ(after(*a, "-b:v"), w.bv) << name;
                        EXPECT_EQ(after(*a, "-maxrate"), w.maxrate) << name;
                        EXPECT_EQ(after(*a, "-bufsize"), w.bufsize) << name;
                        EXPECT_EQ(after(*a, "-draw_mouse"), mouse ? "<absent>" : "0") << name;
                        EXPECT_EQ(after(*a, "-pix_fmt"), "nv12") << name;
                        EXPECT_EQ(after(*a, "-fps_mode"), "passthrough") << name;
                    }
                    // The pointer flag decides the Windows grabber together with the dda flag, as
                    // in the source table above.
                    const bool ddaSource = dda && mouse;
                    EXPECT_EQ(after(win, "-f"), ddaSource ? "ddagrab" : "gdigrab") << name;
                    EXPECT_EQ(after(win, "-output_idx"), ddaSource && !all ? "1" : "<absent>") << name;
                    // Offsets go to gdigrab only when not capturing all displays. ddagrab selects
                    // the display by index instead.
                    EXPECT_EQ(after(win, "-offset_x"), !ddaSource && !all ? "1920" : "<absent>") << name;
                    EXPECT_EQ(after(x11, "-i"), all ? ":5" : ":5+1920,0") << name;
                    EXPECT_EQ(after(x11, "-video_size"), all ? "<absent>" : "1280x1024") << name;
                }
}

TEST(X11H264Args, CaptureOnChangeFullList) {
    auto p = preset("balance");
    p.CaptureW = 1920;  // the rectangle is the feed's business: only its size reaches FFmpeg
    p.CaptureH = 1080;
    // Raw frames come from stdin with the given size and pixel format and wall-clock timestamps.
    // -r sets the preset's output rate, and the GOP is twice that (30 for 15 fps). The key-frame
    // expression forces the first frame, then any frame at least one second after the last forced
    // one.
    EXPECT_EQ(buildX11RawH264Args(p, "libx264", 1366, 768, "bgr0"),
              (strings{"-loglevel", "info", "-copyts", "-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", "1366x768",
                       "-framerate", "1000000", "-use_wallclock_as_timestamps", "1", "-i", "-", "-vf",
                       "scale=min(iw\\,1280):min(ih\\,720):force_original_aspect_ratio=decrease,format=nv12,"
                       "scale=trunc(iw/2)*2:trunc(ih/2)*2",
                       "-pix_fmt", "nv12", "-r", "15", "-fps_mode", "passthrough", "-enc_time_base", "1:90000", "-c:v",
                       "libx264", "-profile:v", "baseline", "-preset", "veryfast", "-tune", "zerolatency",
                       "-force_key_frames", "expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+1))", "-b:v", "2200k",
                       "-maxrate", "3000k", "-bufsize", "4000k", "-g", "30", "-bf", "0", "-flush_packets", "1", "-f",
                       "flv", "-"}));
}

TEST(X11H264Args, CaptureOnChangeKeepsEveryPresetsSizeRateAndBitrate) {
    struct want {
        const char* preset;
        const char* fps;
        const char* gop;
        const char* filterSize;
        const char* bv;
    };
    // In the raw path the GOP is always twice the preset's frame rate: 30 gives 60, 15 gives 30,
    // 10 gives 20.
    const want presets[] = {{"quality", "30", "60", "1920):min(ih\\,1080)", "8000k"},
                            {"balance", "15", "30", "1280):min(ih\\,720)", "2200k"},
                            {"economy", "10", "20", "960):min(ih\\,540)", "900k"}};
    for (const auto& w : presets)
        for (const std::string enc : {"libx264", "h264_nvenc", "h264_v4l2m2m"}) {
            const auto a = buildX11RawH264Args(preset(w.preset), enc, 1920, 1080, "bgr0");
            const auto grabbed = buildX11H264Args(preset(w.preset), enc, ":1");
            const std::string name = std::string(w.preset) + " " + enc;
            EXPECT_EQ(after(a, "-r"), w.fps) << name;
            EXPECT_EQ(after(a, "-g"), w.gop) << name;
            EXPECT_NE(after(a, "-vf").find(w.filterSize), std::string::npos) << name;
            // For the same preset and encoder, the raw path must match the grabbed path in filter,
            // maxrate, bufsize, profile, tune and output tail. Only the input side differs, and
            // with no grabber there is never a -draw_mouse flag.
            EXPECT_EQ(after(a, "-vf"), after(grabbed, "-vf")) << name;
            EXPECT_EQ(after(a, "-b:v"), w.bv) << name;
            EXPECT_EQ(after(a, "-maxrate"), after(grabbed, "-maxrate")) << name;
            EXPECT_EQ(after(a, "-bufsize"), after(grabbed, "-bufsize")) << name;
            EXPECT_EQ(after(a, "-profile:v"), after(grabbed, "-profile:v")) << name;
            EXPECT_EQ(after(a, "-tune"), after(grabbed, "-tune")) << name;
            EXPECT_EQ(after(a, "-draw_mouse"), "<absent>") << name;
            EXPECT_EQ(strings(a.end() - 5, a.end()), strings(grabbed.end() - 5, grabbed.end())) << name;
        }
}
