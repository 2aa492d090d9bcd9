/*
 * Computes a width-limited size and fills it by bilinear interpolation: taps works out, once per
 * axis, the two source indices and an 8-bit weight for each output column or row, and
 * scaleBilinearBGRX blends the four neighbours of each channel in integer arithmetic.
 */
#include "media/image_scale.h"

#include <algorithm>
#include <vector>

namespace velkor::media {

std::pair<int, int> scaledSize(int width, int height, int maxWidth) {
    if (maxWidth <= 0 || maxWidth >= width) return {width, height};
    // E.g. 1920x1080 with maxWidth 1280: 1080 * (1280 / 1920) = 720, giving 1280x720; a result of
    // 0 rows becomes 1.
    int h = int(double(height) * (double(maxWidth) / double(width)));
    return {maxWidth, std::max(h, 1)};
}

namespace {

// Source index pair and the 8-bit weight of the second one for each output position, sampling
// at pixel centres.
struct tap {
    int i0, i1, w;
};

std::vector<tap> taps(int srcLen, int dstLen) {
    std::vector<tap> t(static_cast<size_t>(dstLen));
    const double ratio = double(srcLen) / double(dstLen);
    for (int o = 0; o < dstLen; ++o) {
        // Maps the output pixel's centre into source coordinates; e.g. 4 to 2 pixels, ratio 2: o 0
        // gives f 0.5 (indices 0 and 1, weight 128), and o 1 gives 2.5 (indices 2 and 3, weight
        // 128).
        double f = (o + 0.5) * ratio - 0.5;
        // When upscaling, f can fall below 0 at the edge; clamping keeps the edge outputs on the
        // edge pixel.
        f = std::clamp(f, 0.0, double(srcLen - 1));
        int i = int(f);
        // i1 is clamped to the last pixel, and the weight truncates into 0..255.
        t[size_t(o)] = {i, std::min(i + 1, srcLen - 1), int((f - i) * 256.0)};
    }
    return t;
}

}  // namespace

void scaleBilinearBGRX(const bgrxView& src, uint8_t* dst, int dw, int dh) {
    const auto xs = taps(src.width, dw);
    const auto ys = taps(src.height, dh);
    for (int y = 0; y < dh; ++y) {
        const tap& ty = ys[size_t(y)];
        const uint8_t* r0 = src.data + size_t(ty.i0) * src.stride;
        const uint8_t* r1 = src.data + size_t(ty.i1) * src.stride;
        const int wy = ty.w;
        uint8_t* out = dst + size_t(y) * size_t(dw) * 4;
        for (int x = 0; x < dw; ++x) {
            const tap& tx = xs[size_t(x)];
            const uint8_t* a0 = r0 + tx.i0 * 4;
            const uint8_t* a1 = r0 + tx.i1 * 4;
            const uint8_t* b0 = r1 + tx.i0 * 4;
            const uint8_t* b1 = r1 + tx.i1 * 4;
            const int wx = tx.w;
            for (int c = 0; c < 3; ++c) {
                int top = a0[c] * (256 - wx) + a1[c] * wx;
                int bottom = b0[c] * (256 - wx) + b1[c] * wx;
                // top and bottom each carry 8 fractional bits, so the blend carries 16; adding 1
                // << 15 rounds to nearest before the shift, and the weights summing to 256 keep
                // the result within 0..255.
                out[c] = uint8_t((top * (256 - wy) + bottom * wy + (1 << 15)) >> 16);
            }
            out[3] = 255;
            out += 4;
        }
    }
}

}  // namespace velkor::media
