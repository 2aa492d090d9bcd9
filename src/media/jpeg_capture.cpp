/*
 * Captures a desktop rectangle, scales it when it is wider than a limit and encodes it as JPEG,
 * timing each step when asked. JpegCaptureSource picks the rectangle, serialises callers with a
 * lock, and rebuilds the capturer lazily after any failure.
 */
#include "media/jpeg_capture.h"

#include <chrono>
#include <mutex>

#include "media/image_scale.h"

namespace velkor::media {

namespace {
double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

jpegCapturer::jpegCapturer(std::unique_ptr<screenCapturer> capturer, jpegEncoder encoder)
    : capturer_(std::move(capturer)), encoder_(std::move(encoder)) {}

Result<std::unique_ptr<jpegCapturer>> jpegCapturer::open(const std::string& displayName) {
    auto cap = openScreenCapturer(displayName);
    if (!cap) return cap.error();
    auto enc = jpegEncoder::create();
    // An encoder failure discards the capturer that was already opened.
    if (!enc) return enc.error();
    return std::make_unique<jpegCapturer>(std::move(*cap), std::move(*enc));
}

Result<jpegPicture> jpegCapturer::capture(const displayBounds& rect, int maxWidth, int quality, jpegTimings* timings) {
    auto t0 = std::chrono::steady_clock::now();
    auto img = capturer_->capture(rect);
    if (!img) return img.error();
    if (timings) timings->captureMs = msSince(t0);

    // pic first views the captured image and, after scaling, views scaled_, so it stays valid only
    // until the next capture.
    bgrxView pic = *img;
    auto [w, h] = scaledSize(pic.width, pic.height, maxWidth);
    if (w != pic.width || h != pic.height) {
        auto t1 = std::chrono::steady_clock::now();
        // scaled_ is kept between calls and only resized, so a repeated size reuses its storage.
        scaled_.resize(size_t(w) * size_t(h) * 4);
        scaleBilinearBGRX(pic, scaled_.data(), w, h);
        // The scaled rows are packed, so the stride is exactly w * 4.
        pic = bgrxView{scaled_.data(), w, h, size_t(w) * 4};
        if (timings) timings->scaleMs = msSince(t1);
    } else if (timings) {
        timings->scaleMs = 0;
    }

    auto t2 = std::chrono::steady_clock::now();
    auto jpeg = encoder_.encodeBGRX(pic.data, pic.width, pic.height, pic.stride, quality);
    if (!jpeg) return jpeg.error();
    if (timings) timings->encodeMs = msSince(t2);
    // The returned size is that of the encoded picture, after any scaling.
    return jpegPicture{std::move(*jpeg), pic.width, pic.height};
}

displayBounds jpegCaptureRect(int minX, int minY, int maxX, int maxY, DisplayGeometry& geometry) {
    // E.g. (100,50)-(900,650) gives {100, 50, 800, 600}; a zero or negative width or height falls
    // back to the display list.
    if (maxX - minX > 0 && maxY - minY > 0) return {minX, minY, maxX - minX, maxY - minY};
    auto displays = geometry.displays();
    return displays.empty() ? geometry.virtualBounds() : displays.front();
}

JpegCaptureSource::JpegCaptureSource(std::string displayName, std::shared_ptr<DisplayGeometry> geometry)
    : displayName_(std::move(displayName)), geometry_(std::move(geometry)) {}

Result<jpegPicture> JpegCaptureSource::capture(int minX, int minY, int maxX, int maxY, int maxWidth, int quality) {
    // The rectangle is worked out before the lock is taken, so the geometry query does not hold up
    // other callers.
    const displayBounds rect = jpegCaptureRect(minX, minY, maxX, maxY, *geometry_);
    std::lock_guard lk(mu_);
    if (!capturer_) {
        auto c = jpegCapturer::open(displayName_);
        if (!c) return c.error();
        capturer_ = std::move(*c);
    }
    auto pic = capturer_->capture(rect, maxWidth, quality);
    if (!pic) capturer_.reset();  // a lost connection or a changed screen: start afresh next time
    return pic;
}

}  // namespace velkor::media
