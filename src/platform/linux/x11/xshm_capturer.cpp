/*
 * Captures rectangles of the X root window as 32-bit BGRX pixels. shmImage owns one XImage backed
 * by a System V shared-memory segment attached to the server. xshmCapturer::open checks the depth
 * and whether MIT-SHM is present. capture clips the request to the root bounds, calls grab, and
 * pastes the visible part onto a black buffer when clipping cut anything. grab reuses the shared
 * image while the size is unchanged and switches for good to XGetImage if one cannot be created.
 * The returned view points into the capturer's own buffers, so it lasts only until the next
 * capture.
 */
#include "platform/linux/x11/xshm_capturer.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/fs.h"
#include "platform/linux/x11/x11_geometry.h"
#include "platform/linux/x11/x_error_trap.h"

namespace velkor::x11 {

// The XImage is created first so that its bytes_per_line, which includes the server's row padding,
// sizes the segment.
Result<std::unique_ptr<shmImage>> shmImage::create(Display* d, int width, int height) {
    std::unique_ptr<shmImage> s(new shmImage());
    s->d_ = d;
    int screen = DefaultScreen(d);
    s->info_.shmid = -1;
    // Set to the value shmat returns on failure, so the destructor skips shmdt on any early error
    // return.
    s->info_.shmaddr = reinterpret_cast<char*>(-1);
    s->img_ = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr,
                              &s->info_, unsigned(width), unsigned(height));
    if (!s->img_) return Error("capture: XShmCreateImage failed");
    // For example, 1920x1080 at 32 bits per pixel gives 7680 bytes per line, so 8294400 bytes in
    // all.
    size_t size = size_t(s->img_->bytes_per_line) * size_t(s->img_->height);
    s->info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (s->info_.shmid < 0) return Error("capture: shmget: " + errnoText(errno));
    void* addr = shmat(s->info_.shmid, nullptr, 0);
    // Marked for removal at once: the segment goes away when both sides detach, even after a crash.
    shmctl(s->info_.shmid, IPC_RMID, nullptr);
    // On this failure the segment was never attached and is already marked for removal, so nothing
    // is left behind.
    if (addr == reinterpret_cast<void*>(-1)) return Error("capture: shmat: " + errnoText(errno));
    s->info_.shmaddr = s->img_->data = static_cast<char*>(addr);
    s->info_.readOnly = False;
    // XShmAttach errors arrive asynchronously; the XSync round trip makes any error show up as a
    // change in errorCount.
    uint64_t before = errorCount(d);
    if (!XShmAttach(d, &s->info_)) return Error("capture: XShmAttach failed");
    XSync(d, False);
    if (errorCount(d) != before) return Error("capture: XShmAttach refused by the server");
    // Set only after the server has accepted the segment, so the destructor sends XShmDetach only
    // for segments the server knows.
    s->attached_ = true;
    return s;
}

// The server detaches, and XSync waits for that, before the local mapping is dropped.
shmImage::~shmImage() {
    if (attached_) {
        XShmDetach(d_, &info_);
        XSync(d_, False);
    }
    if (img_) XDestroyImage(img_);  // the shared-memory variant does not free the data
    if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
}

void xshmCapturer::imageDeleter::operator()(XImage* i) const {
    if (i) XDestroyImage(i);
}

Result<std::unique_ptr<xshmCapturer>> xshmCapturer::open(const char* name) {
    auto d = openDisplay(name);
    if (!d) return d.error();
    std::unique_ptr<xshmCapturer> c(new xshmCapturer());
    c->d_ = std::move(*d);
    Display* dp = c->d_.get();
    int screen = DefaultScreen(dp);
    // Only depths 24 and 32 pass; grab checks the exact pixel layout per image.
    if (DefaultDepth(dp, screen) != 24 && DefaultDepth(dp, screen) != 32)
        return Error("capture: unsupported screen depth " + std::to_string(DefaultDepth(dp, screen)));
    c->useShm_ = XShmQueryExtension(dp);
    return c;
}

Result<bgrxView> xshmCapturer::grab(int x, int y, int w, int h) {
    Display* dp = d_.get();
    Window root = DefaultRootWindow(dp);
    XImage* img = nullptr;
    uint64_t before = errorCount(dp);
    if (useShm_) {
        // A new shared image is made on the first call and whenever the size changes.
        if (!shm_ || shm_->image()->width != w || shm_->image()->height != h) {
            shm_.reset();
            auto s = shmImage::create(dp, w, h);
            if (!s) {
                // A server that lists the extension but cannot share memory with us (another
                // machine, another IPC namespace): use plain requests from now on.
                useShm_ = false;
                // Recurses at most once, since useShm_ is now false.
                return grab(x, y, w, h);
            }
            shm_ = std::move(*s);
        }
        if (!XShmGetImage(dp, root, shm_->image(), x, y, AllPlanes) || errorCount(dp) != before)
            return Error("capture: XShmGetImage failed");
        img = shm_->image();
    } else {
        plain_.reset(XGetImage(dp, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap));
        if (!plain_ || errorCount(dp) != before) return Error("capture: XGetImage failed");
        img = plain_.get();
    }
    // Accepts only 32-bit pixels, least significant byte first, with red, green and blue in bits
    // 16-23, 8-15 and 0-7, which is B, G, R, X in memory.
    if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst || img->red_mask != 0xff0000 ||
        img->green_mask != 0xff00 || img->blue_mask != 0xff)
        return Error("capture: unsupported pixel format");
    return bgrxView{reinterpret_cast<const uint8_t*>(img->data), w, h, size_t(img->bytes_per_line)};
}

Result<bgrxView> xshmCapturer::capture(const displayBounds& rect) {
    if (rect.Width <= 0 || rect.Height <= 0) return Error("capture: empty rectangle");
    if (connectionLost(d_.get())) return Error("capture: X connection lost");
    const displayBounds root = rootBoundsOf(d_.get());
    // Example: rect (-100, 0, 300, 200) on root (0, 0, 1920, 1080) gives x0 0, y0 0, x1 200, y1
    // 200, so a 200x200 grab.
    const int x0 = std::max(rect.X, root.X), y0 = std::max(rect.Y, root.Y);
    const int x1 = std::min(rect.X + rect.Width, root.X + root.Width);
    const int y1 = std::min(rect.Y + rect.Height, root.Y + root.Height);
    if (x1 <= x0 || y1 <= y0) return Error("capture: rectangle outside the screen");
    auto got = grab(x0, y0, x1 - x0, y1 - y0);
    if (!got) return got;
    // A rectangle fully on screen returns the grabbed image without a copy.
    if (x0 == rect.X && y0 == rect.Y && x1 - x0 == rect.Width && y1 - y0 == rect.Height) return got;

    // Partly outside: place the visible part on black.
    const size_t stride = size_t(rect.Width) * 4;
    // Zero-filling makes the pixels outside the screen black; in the example, each row lands 400
    // bytes into a 1200-byte row.
    composed_.assign(stride * size_t(rect.Height), 0);
    for (int row = 0; row < got->height; ++row)
        std::memcpy(composed_.data() + size_t(row + y0 - rect.Y) * stride + size_t(x0 - rect.X) * 4,
                    got->data + size_t(row) * got->stride, size_t(got->width) * 4);
    return bgrxView{composed_.data(), rect.Width, rect.Height, stride};
}

}  // namespace velkor::x11

namespace velkor {

Result<std::unique_ptr<screenCapturer>> openScreenCapturer(const std::string& displayName) {
    // An empty name becomes nullptr, which opens $DISPLAY.
    auto c = x11::xshmCapturer::open(displayName.empty() ? nullptr : displayName.c_str());
    if (!c) return c.error();
    return std::unique_ptr<screenCapturer>(std::move(*c));
}

}  // namespace velkor
