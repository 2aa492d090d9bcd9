#pragma once
// Screen capture through the MIT shared-memory extension (a plain XGetImage of a full screen
// is about 100 times slower). Falls back to XGetImage when the extension is missing (a remote
// display).
#include "platform/linux/x11/x11_headers.h"

#include <memory>
#include <vector>

#include "platform/linux/x11/x11_handles.h"
#include "platform/screen.h"

namespace velkor::x11 {

// One shared-memory image attached to the server; detached and freed on destruction.
class shmImage {
public:
    static Result<std::unique_ptr<shmImage>> create(Display* d, int width, int height);
    ~shmImage();
    shmImage(const shmImage&) = delete;
    shmImage& operator=(const shmImage&) = delete;
    XImage* image() const { return img_; }

private:
    shmImage() = default;
    Display* d_ = nullptr;
    XImage* img_ = nullptr;
    XShmSegmentInfo info_{};
    bool attached_ = false;
};

class xshmCapturer : public screenCapturer {
public:
    // `name`: the display to open (nullptr: $DISPLAY).
    static Result<std::unique_ptr<xshmCapturer>> open(const char* name = nullptr);
    Result<bgrxView> capture(const displayBounds& rect) override;
    bool usesSharedMemory() const { return useShm_; }

private:
    xshmCapturer() = default;
    Result<bgrxView> grab(int x, int y, int w, int h);

    displayPtr d_;
    bool useShm_ = false;
    std::unique_ptr<shmImage> shm_;
    struct imageDeleter {
        void operator()(XImage* i) const;
    };
    std::unique_ptr<XImage, imageDeleter> plain_;
    std::vector<uint8_t> composed_;  // a rectangle partly outside the desktop, black elsewhere
};

}  // namespace velkor::x11
