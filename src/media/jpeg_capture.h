#pragma once
// One JPEG picture of a desktop rectangle: capture, scale to a largest width, encode.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/display_bounds.h"
#include "core/error.h"
#include "media/jpeg_encoder.h"
#include "platform/screen.h"

namespace velkor::media {

struct jpegPicture {
    std::string bytes;
    int width = 0;
    int height = 0;
};

// Where the time of one picture went (milliseconds), for benchmarks.
struct jpegTimings {
    double captureMs = 0, scaleMs = 0, encodeMs = 0;
};

// Keeps its capturer, encoder and scaling buffer between pictures. Not thread-safe.
class jpegCapturer {
public:
    jpegCapturer(std::unique_ptr<screenCapturer> capturer, jpegEncoder encoder);
    // On `displayName` (empty: $DISPLAY).
    static Result<std::unique_ptr<jpegCapturer>> open(const std::string& displayName = "");

    // `rect` must have an area. maxWidth <= 0 or not smaller than the width: no scaling.
    Result<jpegPicture> capture(const displayBounds& rect, int maxWidth, int quality, jpegTimings* timings = nullptr);

private:
    std::unique_ptr<screenCapturer> capturer_;
    jpegEncoder encoder_;
    std::vector<uint8_t> scaled_;
};

// The rectangle from (minX, minY) to (maxX, maxY); when it has no area, the first display's
// rectangle (the whole desktop when no display is listed).
displayBounds jpegCaptureRect(int minX, int minY, int maxX, int maxY, DisplayGeometry& geometry);

// Pictures of one desktop for callers on several threads: one jpegCapturer under a lock,
// opened on the first picture and reopened after a failure (a lost connection, a changed
// screen). Returns the capture's or the encoder's error unchanged.
class JpegCaptureSource {
public:
    JpegCaptureSource(std::string displayName, std::shared_ptr<DisplayGeometry> geometry);
    Result<jpegPicture> capture(int minX, int minY, int maxX, int maxY, int maxWidth, int quality);

private:
    const std::string displayName_;
    const std::shared_ptr<DisplayGeometry> geometry_;
    std::mutex mu_;
    std::unique_ptr<jpegCapturer> capturer_;
};

}  // namespace velkor::media
