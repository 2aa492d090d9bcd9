#include "media/h264_args.h"

#include <cstdlib>

#include <fmt/format.h>

namespace velkor::media {

std::string scaleFilter(int width, int height) {
    return fmt::format(
        "scale=min(iw\\,{}):min(ih\\,{}):force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2", width,
        height);
}

std::string x11ScaleFilter(int width, int height) {
    return fmt::format(
        "scale=min(iw\\,{}):min(ih\\,{}):force_original_aspect_ratio=decrease,format=nv12,"
        "scale=trunc(iw/2)*2:trunc(ih/2)*2",
        width, height);
}

namespace {

using args = std::vector<std::string>;

void appendRateAndTail(args& a, const h264Params& p, int gop) {
    if (p.BitrateKbps > 0) a.insert(a.end(), {"-b:v", std::to_string(p.BitrateKbps) + "k"});
    if (p.MaxrateKbps > 0) a.insert(a.end(), {"-maxrate", std::to_string(p.MaxrateKbps) + "k"});
    if (p.BufsizeKbps > 0) a.insert(a.end(), {"-bufsize", std::to_string(p.BufsizeKbps) + "k"});
    // FLV frames each encoded picture with its size, and FFmpeg writes every frame out at once,
    // so the reader hands a frame on when its last byte arrives.
    a.insert(a.end(), {"-g", std::to_string(gop), "-bf", "0", "-flush_packets", "1", "-f", "flv", "-"});
}

void appendX11Encoder(args& a, const std::string& encoder) {
    a.insert(a.end(), {"-c:v", encoder});
    if (encoder == "libx264")
        a.insert(a.end(), {"-profile:v", "baseline", "-preset", "veryfast", "-tune", "zerolatency"});
    else if (encoder == "h264_nvenc" || encoder == "h264_qsv")
        a.insert(a.end(), {"-profile:v", "baseline"});
}

bool hasRect(const h264Params& p) { return !p.CaptureAll && p.CaptureW > 0 && p.CaptureH > 0; }

}  // namespace

args buildWindowsH264Args(const h264Params& p, const std::string& encoder, bool tryDdagrab) {
    const int fps = effectiveFPS(p);
    const std::string source = tryDdagrab && p.DrawMouse ? "ddagrab" : "gdigrab";
    args a{"-loglevel", "info", "-f", source, "-framerate", std::to_string(fps)};
    if (!p.DrawMouse) a.insert(a.end(), {"-draw_mouse", "0"});
    if (source == "ddagrab" && !p.CaptureAll && p.CaptureIndex >= 0)
        a.insert(a.end(), {"-output_idx", std::to_string(p.CaptureIndex)});
    if (source == "gdigrab" && hasRect(p))
        a.insert(a.end(), {"-offset_x", std::to_string(p.CaptureX), "-offset_y", std::to_string(p.CaptureY), "-video_size",
                           fmt::format("{}x{}", p.CaptureW, p.CaptureH)});
    a.insert(a.end(), {"-i", "desktop", "-vf", scaleFilter(effectiveWidth(p), effectiveHeight(p)), "-pix_fmt", "nv12",
                       "-fps_mode", "passthrough", "-c:v", encoder});
    appendRateAndTail(a, p, fps);
    return a;
}

args buildX11H264Args(const h264Params& p, const std::string& encoder, const std::string& display) {
    const int fps = effectiveFPS(p);
    // "-copyts": every frame keeps the wall-clock time x11grab grabbed it at, which the FLV tag
    // carries to the pipeline (the RTP timestamps follow the capture times).
    args a{"-loglevel", "info", "-copyts", "-f", "x11grab", "-framerate", std::to_string(fps)};
    if (!p.DrawMouse) a.insert(a.end(), {"-draw_mouse", "0"});
    std::string input = display;
    if (hasRect(p)) {
        a.insert(a.end(), {"-video_size", fmt::format("{}x{}", p.CaptureW, p.CaptureH)});
        input += fmt::format("+{},{}", p.CaptureX, p.CaptureY);
    }
    // The encoder time base of 1/90000 keeps the muxer from complaining about the first
    // timestamps of a pass-through stream.
    a.insert(a.end(), {"-i", input, "-vf", x11ScaleFilter(effectiveWidth(p), effectiveHeight(p)), "-pix_fmt", "nv12",
                       "-fps_mode", "passthrough", "-enc_time_base", "1:90000"});
    appendX11Encoder(a, encoder);
    appendRateAndTail(a, p, fps);
    return a;
}

args buildX11RawH264Args(const h264Params& p, const std::string& encoder, int width, int height,
                         const std::string& pixelFormat) {
    const int fps = effectiveFPS(p);
    args a{"-loglevel", "info", "-copyts", "-f", "rawvideo", "-pix_fmt", pixelFormat, "-video_size",
           fmt::format("{}x{}", width, height), "-framerate", "1000000", "-use_wallclock_as_timestamps", "1", "-i", "-",
           "-vf", x11ScaleFilter(effectiveWidth(p), effectiveHeight(p)), "-pix_fmt", "nv12", "-r", std::to_string(fps),
           "-fps_mode", "passthrough", "-enc_time_base", "1:90000"};
    appendX11Encoder(a, encoder);
    // A key frame on the first picture, then on the first one at least a second after it.
    a.insert(a.end(), {"-force_key_frames", "expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+1))"});
    appendRateAndTail(a, p, 2 * fps);
    return a;
}

std::string x11DisplayName() {
    const char* d = std::getenv("DISPLAY");
    return d && *d ? d : ":0";
}

}  // namespace velkor::media
