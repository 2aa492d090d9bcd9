#pragma once
// Down-scaling of captured pictures for the JPEG path: approximate bilinear interpolation in
// fixed point (8-bit weights), 32-bit BGRX pixels in and out.
#include <cstdint>
#include <utility>

#include "platform/screen.h"

namespace velkor::media {

// Size after limiting the width to maxWidth: unchanged when maxWidth <= 0 or not smaller than
// the width; otherwise maxWidth x trunc(height * (maxWidth / width)) in double precision,
// at least one row.
std::pair<int, int> scaledSize(int width, int height, int maxWidth);

// Scales `src` to dw x dh into `dst` (dw * 4 bytes per row). The fourth byte of every output
// pixel is 255.
void scaleBilinearBGRX(const bgrxView& src, uint8_t* dst, int dw, int dh);

}  // namespace velkor::media
