#pragma once
// FFmpeg argument lists of the screen-video pipeline. Both platforms' builders are pure so
// that their lists are checked by tests; the agent on Linux runs the x11grab form.
//
// Common shape: -loglevel info, the capture input, the scale filter (largest size, aspect kept,
// even dimensions), nv12, pass-through frame timing, the encoder, optional rate control,
// a key frame every second (-g fps), no B-frames, every packet flushed at once, H.264 in FLV
// on standard output (each frame framed with its size; see flv_h264.h).
#include <string>
#include <vector>

#include "media/h264_params.h"

namespace velkor::media {

// "scale=min(iw\,W):min(ih\,H):force_original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2"
std::string scaleFilter(int width, int height);

// The Linux form: the same sizes, but the first scaler converts to nv12 as it shrinks, so each
// picture passes through one software scaler instead of two (the second scale only evens odd
// sizes and passes even ones through). A third less FFmpeg CPU per frame at 1920x1080 -> 1280x720.
// "scale=min(iw\,W):min(ih\,H):force_original_aspect_ratio=decrease,format=nv12,scale=trunc(iw/2)*2:trunc(ih/2)*2"
std::string x11ScaleFilter(int width, int height);

// Windows: "gdigrab" (offsets and size for one display), or "ddagrab" (display index) when
// tryDdagrab is set and the pointer is drawn.
std::vector<std::string> buildWindowsH264Args(const h264Params& p, const std::string& encoder, bool tryDdagrab);

// Linux: x11grab of `display` (e.g. ":0"), "-video_size WxH -i :D+X,Y" for one display, the
// whole screen otherwise. libx264 runs with baseline profile, veryfast preset and the
// zero-latency tune (without it the encoder holds frames back for hundreds of milliseconds).
std::vector<std::string> buildX11H264Args(const h264Params& p, const std::string& encoder, const std::string& display);

// Linux, capture on change: FFmpeg reads our raw pictures of `width` x `height` (`pixelFormat`,
// e.g. "bgr0") from its standard input, each stamped with the wall-clock microsecond it was read
// at (the input's time base is one microsecond; "-r fps" on the output keeps the encoder's rate
// control at the preset's rate). Pictures come when the screen changed, at most fps a second, so
// key frames follow time instead of a count of pictures: one every second ("-force_key_frames"),
// and "-g" (twice fps) only as a backstop. The encoder options and the output are those of the
// x11grab form.
std::vector<std::string> buildX11RawH264Args(const h264Params& p, const std::string& encoder, int width, int height,
                                             const std::string& pixelFormat);

// The X display FFmpeg should capture: $DISPLAY, ":0" when unset.
std::string x11DisplayName();

}  // namespace velkor::media
