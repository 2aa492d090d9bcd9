// JPEG path on the X server: frames per second of captureJPEG and where the time goes
// (capture, scale, encode) for the three presets' JPEG settings at 1920 x 1080.
//
// Usage (inside scripts/with-test-env): velkor_bench_media_jpeg [frames]
#include <cstdio>
#include <cstdlib>

#include "bench_util.h"
#include "scene.h"
#include "media/h264_params.h"
#include "media/jpeg_capture.h"
#include "platform/linux/x11/x11_handles.h"

using namespace velkor;
using namespace velkor::media;

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    auto d = x11::openDisplay();
    if (!d) {
        std::fprintf(stderr, "%s\n", d.error().what());
        return 1;
    }
    bench::scene sc(d->get());
    auto cap = jpegCapturer::open();
    if (!cap) {
        std::fprintf(stderr, "%s\n", cap.error().what());
        return 1;
    }
    std::printf("captureJPEG 1920x1080, %d frames per row, medians in ms\n", frames);
    std::printf("%-8s %-6s %-10s %8s %8s %8s %8s %8s %10s\n", "preset", "scene", "out", "capture", "scale", "encode",
                "total", "fps", "bytes");
    // Runs every preset first on the still scene, then with the scene moving at 30 fps.
    for (bool moving : {false, true}) {
        if (moving) sc.startMotion(30);
        for (const char* name : {"quality", "balance", "economy"}) {
            auto p = qualityPresetFor(name);
            std::vector<double> c, s, e, t, b;
            int w = 0, h = 0;
            for (int i = 0; i < frames; ++i) {
                jpegTimings tm;
                double t0 = bench::nowMs();
                // Captures the full 1920 × 1080 area with the preset's Base64 width limit and
                // quality, and the capturer fills tm with the per-stage times. Any failed capture
                // ends the whole run with an error.
                auto pic = (*cap)->capture({0, 0, 1920, 1080}, p.Base64MaxW, p.Base64Quality, &tm);
                double total = bench::nowMs() - t0;
                if (!pic) {
                    std::fprintf(stderr, "%s\n", pic.error().what());
                    return 1;
                }
                // The output size comes from the last frame of the row and is printed in the out
                // column.
                w = pic->width;
                h = pic->height;
                c.push_back(tm.captureMs);
                s.push_back(tm.scaleMs);
                e.push_back(tm.encodeMs);
                t.push_back(total);
                b.push_back(double(pic->bytes.size()));
            }
            char out[32];
            std::snprintf(out, sizeof out, "%dx%d q%d", w, h, p.Base64Quality);
            // The fps column is derived from the median total time, for example a 25 ms median
            // gives 40 fps.
            std::printf("%-8s %-6s %-10s %8.2f %8.2f %8.2f %8.2f %8.1f %10.0f\n", name, moving ? "moving" : "static", out,
                        bench::quantile(c, 0.5), bench::quantile(s, 0.5), bench::quantile(e, 0.5), bench::quantile(t, 0.5),
                        1000.0 / bench::quantile(t, 0.5), bench::quantile(b, 0.5));
        }
        sc.stopMotion();
    }
    return 0;
}
