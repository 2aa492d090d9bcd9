#pragma once
// Baseline JPEG encoding (4:2:0, the standard tables scaled by quality) with libturbojpeg.
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"

namespace velkor::media {

// The quality actually used: `quality` when it is 1..100, else 60.
int effectiveJpegQuality(int quality);

class jpegEncoder {
public:
    static Result<jpegEncoder> create();
    // Encodes 32-bit BGRX pixels.
    Result<std::string> encodeBGRX(const uint8_t* pixels, int width, int height, size_t stride, int quality);

private:
    struct handleDeleter {
        void operator()(void* h) const;
    };
    std::unique_ptr<void, handleDeleter> handle_;
};

}  // namespace velkor::media
