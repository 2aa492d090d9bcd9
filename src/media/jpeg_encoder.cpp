/*
 * Compresses 32-bit BGRX pixel buffers to baseline 4:2:0 JPEG. Each jpegEncoder holds one
 * libturbojpeg compressor handle, made by create() and destroyed by handleDeleter, and encodeBGRX
 * returns the encoded file as a string.
 */
#include "media/jpeg_encoder.h"

#include <turbojpeg.h>

namespace velkor::media {

int effectiveJpegQuality(int quality) { return quality >= 1 && quality <= 100 ? quality : 60; }

void jpegEncoder::handleDeleter::operator()(void* h) const {
    if (h) tjDestroy(h);
}

Result<jpegEncoder> jpegEncoder::create() {
    jpegEncoder e;
    e.handle_.reset(tjInitCompress());
    if (!e.handle_) return Error(std::string("jpeg: init: ") + tjGetErrorStr2(nullptr));
    return e;
}

namespace {
struct tjFreeDeleter {
    void operator()(unsigned char* p) const {
        if (p) tjFree(p);
    }
};
}  // namespace

Result<std::string> jpegEncoder::encodeBGRX(const uint8_t* pixels, int width, int height, size_t stride, int quality) {
    if (width <= 0 || height <= 0) return Error("jpeg: empty picture");
    // A null buffer and a size of 0, with flags 0, let tjCompress2 allocate the output itself.
    // owned frees it on the error path and on the success path, after the bytes have been copied
    // into the returned string.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(handle_.get(), pixels, width, int(stride), height, TJPF_BGRX, &out, &size, TJSAMP_420,
                         effectiveJpegQuality(quality), 0);
    std::unique_ptr<unsigned char, tjFreeDeleter> owned(out);
    if (rc != 0) return Error(std::string("jpeg: encode: ") + tjGetErrorStr2(handle_.get()));
    return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace velkor::media
