/*
 * Owns a full-screen override-redirect window that covers the whole screen and draws a gradient
 * and six text panels into it when constructed. startMotion starts a thread that opens its own X
 * connection and animates a video area, a terminal line and a bouncing box at a fixed rate, until
 * stopMotion clears the shared running_ flag and joins the thread. toggleBlock and clear draw on
 * the owner's connection and sync, so their changes are on the server when they return. The
 * destructor stops the motion before freeing the GC and the window the thread draws into.
 */
#pragma once
// A desktop-like scene on the X server for the media benchmarks: panels with text and
// gradients, optionally animated (a "video" area with moving colours, a scrolling terminal and a
// bouncing box), drawn into a full-screen override-redirect window.
#include "platform/linux/x11/x11_headers.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace velkor::media::bench {

class scene {
public:
    explicit scene(Display* d) : d_(d) {
        int s = DefaultScreen(d);
        w_ = DisplayWidth(d, s);
        h_ = DisplayHeight(d, s);
        XSetWindowAttributes a{};
        // Override-redirect keeps the window manager from moving or decorating the window.
        a.override_redirect = True;
        a.background_pixel = 0x202428;
        win_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, unsigned(w_), unsigned(h_), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        gc_ = XCreateGC(d, win_, 0, nullptr);
        XMapRaised(d, win_);
        // Syncs so the window is mapped before the backdrop is drawn into it.
        XSync(d, False);
        paintStatic();
    }
    ~scene() {
        stopMotion();
        XFreeGC(d_, gc_);
        XDestroyWindow(d_, win_);
        XSync(d_, False);
    }
    int width() const { return w_; }
    int height() const { return h_; }

    void paintStatic() {
        // Gradient backdrop.
        std::vector<uint32_t> px(size_t(w_) * size_t(h_));
        // Red grows with x, green with y, and blue is fixed at 0x60. At the middle of the screen
        // both red and green are 127.
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                px[size_t(y) * size_t(w_) + size_t(x)] = uint32_t((x * 255 / w_) << 16 | (y * 255 / h_) << 8 | 0x60);
        putPixels(px.data(), 0, 0, w_, h_);
        // Text panels like windows full of text.
        for (int p = 0; p < 6; ++p) {
            // Three columns 620 px apart and two rows 520 px apart. Panel 4 sits at column 1, row
            // 1, that is (660, 560).
            int px0 = 40 + (p % 3) * 620, py0 = 40 + (p / 3) * 520;
            XSetForeground(d_, gc_, 0xf4f4f0);
            XFillRectangle(d_, win_, gc_, px0, py0, 580, 480);
            XSetForeground(d_, gc_, 0x101010);
            for (int line = 0; line < 36; ++line) {
                std::string t = "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog 0123456789";
                XDrawString(d_, win_, gc_, px0 + 8, py0 + 16 + line * 13, t.c_str(), int(t.size()));
            }
        }
        XSync(d_, False);
    }

    // Animates at `fps` on its own connection until stopMotion().
    void startMotion(int fps) {
        // Stops any running animation first, so only one motion thread exists at a time.
        stopMotion();
        running_ = true;
        // Only the display name is passed to the thread, which opens its own connection and never
        // uses d_. If that connection fails, the thread ends and the scene stays still.
        motion_ = std::thread([this, fps, name = std::string(DisplayString(d_))] {
            Display* d = XOpenDisplay(name.c_str());
            if (!d) return;
            GC gc = XCreateGC(d, win_, 0, nullptr);
            const int vw = 640, vh = 360;
            std::vector<uint32_t> px(size_t(vw) * vh);
            // The image points at px without a copy, so refilling px and putting the image sends
            // the new frame.
            XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0,
                                       reinterpret_cast<char*>(px.data()), vw, vh, 32, vw * 4);
            // Moving colour waves from a sine table (cheap, so the scene does not compete with the
            // encoder for the CPU).
            int sine[1024];
            // A 1024-entry table with amplitude 42. Indices are masked with & 1023 so they wrap
            // around the period.
            for (int i = 0; i < 1024; ++i) sine[i] = int(std::lround(42 * std::sin(i * 2 * M_PI / 1024)));
            for (int frame = 0; running_; ++frame) {
                auto t0 = std::chrono::steady_clock::now();
                for (int y = 0; y < vh; ++y) {
                    const int rowTerm = sine[(y * 7 - frame * 25) & 1023];
                    for (int x = 0; x < vw; ++x) {
                        // The three terms sum to at most ±126, so v + 128 stays within 2..254
                        // before the mask.
                        int v = sine[(x * 5 + frame * 33) & 1023] + rowTerm + sine[((x + y) * 3 + frame * 16) & 1023];
                        uint32_t c = uint32_t(v + 128) & 0xff;
                        px[size_t(y) * vw + size_t(x)] = c << 16 | (255 - c) << 8 | uint32_t((c * 3) & 0xff);
                    }
                }
                XPutImage(d, win_, gc, img, 0, 0, 660, 580, unsigned(vw), unsigned(vh));
                // A scrolling terminal line and a bouncing box.
                XSetForeground(d, gc, 0x000000);
                XFillRectangle(d, win_, gc, 40, 1000, 580, 40);
                XSetForeground(d, gc, 0x33ff33);
                std::string t = "build step " + std::to_string(frame) + " compiling media/h264_pipeline.cpp ...";
                XDrawString(d, win_, gc, 48, 1024, t.c_str(), int(t.size()));
                // The box moves within x 1100–1500 and y 450–750, and the 500 × 420 fill at (1080,
                // 430) covers all of its positions together with its 80 px size.
                int bx = 1300 + int(200 * std::sin(frame * 0.1)), by = 600 + int(150 * std::cos(frame * 0.13));
                XSetForeground(d, gc, 0x202428);
                XFillRectangle(d, win_, gc, 1080, 430, 500, 420);
                XSetForeground(d, gc, 0xff8800);
                XFillRectangle(d, win_, gc, bx, by, 80, 80);
                XSync(d, False);
                // Paces frames to 1000000 / fps µs, for example 33333 µs at 30 fps. A frame that
                // takes longer is not followed by a sleep.
                std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000000 / fps));
            }
            // Detaches px from the image so XDestroyImage does not free the vector's storage.
            img->data = nullptr;
            XDestroyImage(img);
            XFreeGC(d, gc);
            XCloseDisplay(d);
        });
    }
    void stopMotion() {
        // The thread checks the flag once per frame, so the join returns within about one frame.
        running_ = false;
        if (motion_.joinable()) motion_.join();
    }

    // Draws one of two patterns into a 640 x 480 block at (200, 200) and waits for the server.
    void toggleBlock(int k) {
        // Sixty 8 px stripes. Odd and even k use different base colours, so each call changes the
        // whole block, and the hashed XOR varies the stripes slightly.
        for (int y = 0; y < 480; y += 8) {
            XSetForeground(d_, gc_, ((k & 1) ? 0x3060c0 : 0xc06030) ^ ((unsigned(y) * 2654435761u) & 0x1f1f1f));
            XFillRectangle(d_, win_, gc_, 200, 200 + y, 640, 8);
        }
        // Waits for the server, so a time taken after the call follows the drawing.
        XSync(d_, False);
    }

    void clear() {
        XSetForeground(d_, gc_, 0);
        XFillRectangle(d_, win_, gc_, 0, 0, unsigned(w_), unsigned(h_));
        XSync(d_, False);
    }

private:
    // Wraps the caller's buffer without a copy, and clears data before destroying the image so the
    // buffer stays owned by the caller.
    void putPixels(uint32_t* px, int x, int y, int w, int h) {
        XImage* img = XCreateImage(d_, DefaultVisual(d_, DefaultScreen(d_)), 24, ZPixmap, 0, reinterpret_cast<char*>(px),
                                   unsigned(w), unsigned(h), 32, w * 4);
        XPutImage(d_, win_, gc_, img, 0, 0, x, y, unsigned(w), unsigned(h));
        img->data = nullptr;
        XDestroyImage(img);
    }

    Display* d_;
    int w_ = 0, h_ = 0;
    Window win_;
    GC gc_;
    // Written by stopMotion and read by the motion thread each frame.
    std::atomic<bool> running_{false};
    std::thread motion_;
};

}  // namespace velkor::media::bench
