/*
 * Turns a JPEG into a packed RGB buffer so tests can check pixel colours. The header is read first
 * to size the buffer, and decode failures show up as non-fatal gtest expectations.
 */
#pragma once
// Decoding our JPEG output back to RGB for checks (turbojpeg).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velkor::media::testing {

struct decodedJpeg {
    int width = 0, height = 0;
    int subsampling = -1;  // TJSAMP_*
    std::vector<uint8_t> rgb;
    // Pixel (x, y) starts at byte (y * width + x) * 3; in a 200-wide picture, (50, 50) starts at
    // byte 30150.
    std::array<int, 3> at(int x, int y) const {
        const uint8_t* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {p[0], p[1], p[2]};
    }
};

inline decodedJpeg decodeJpeg(const std::string& jpeg) {
    decodedJpeg d;
    tjhandle h = tjInitDecompress();
    auto* src = reinterpret_cast<const unsigned char*>(jpeg.data());
    int cs = 0;
    EXPECT_EQ(tjDecompressHeader3(h, src, jpeg.size(), &d.width, &d.height, &d.subsampling, &cs), 0);
    d.rgb.resize(size_t(d.width) * size_t(d.height) * 3);
    EXPECT_EQ(tjDecompress2(h, src, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0), 0);
    tjDestroy(h);
    return d;
}

}  // namespace velkor::media::testing
