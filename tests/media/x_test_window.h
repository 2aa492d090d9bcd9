#pragma once
// Test helpers on a real X server: solid-colour windows to capture, and a private Xvfb.
#include "platform/linux/x11/x11_headers.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"

namespace velkor::media::testing {

// An override-redirect window (no window manager involved) made of coloured tiles, mapped on
// top. Each tile is a child window whose background the server paints itself.
class colourWindow {
public:
    struct tile {
        int x, y, w, h;
        unsigned long rgb;  // 0xRRGGBB
    };
    colourWindow(Display* d, int x, int y, int w, int h, const std::vector<tile>& tiles) : d_(d) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0;
        win_ = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        for (const auto& t : tiles) {
            Window c = XCreateSimpleWindow(d, win_, t.x, t.y, unsigned(t.w), unsigned(t.h), 0, 0, t.rgb);
            XMapWindow(d, c);
        }
        XMapRaised(d, win_);
        XSync(d, False);
        // The server paints backgrounds on map; give it a moment under load.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~colourWindow() {
        XDestroyWindow(d_, win_);
        XSync(d_, False);
    }
    // Repaints one tile's colour (the whole window area).
    void fill(unsigned long rgb) {
        XSetWindowBackground(d_, win_, rgb);
        Window root, parent;
        Window* kids = nullptr;
        unsigned n = 0;
        XQueryTree(d_, win_, &root, &parent, &kids, &n);
        for (unsigned i = 0; i < n; ++i) XUnmapWindow(d_, kids[i]);
        if (kids) XFree(kids);
        XClearWindow(d_, win_);
        XSync(d_, False);
    }

private:
    Display* d_;
    Window win_;
};

// A private Xvfb of the given size (kept across client disconnects), stopped on destruction.
class privateXvfb {
public:
    bool start(const std::string& size) {
        ProcessOptions o;
        o.pipeStdout = true;
        auto c = ChildProcess::start({"Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp",
                                      "-noreset", "+extension", "RANDR"},
                                     o);
        if (!c) return false;
        proc_ = std::move(*c);
        std::string num;
        char ch;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && ::read(proc_.stdoutFd(), &ch, 1) == 1 && ch != '\n')
            num += ch;
        if (num.empty()) return false;
        name_ = ":" + num;
        return true;
    }
    const std::string& name() const { return name_; }
    ~privateXvfb() { proc_.stop(std::chrono::milliseconds(2000)); }

private:
    ChildProcess proc_;
    std::string name_;
};

}  // namespace velkor::media::testing
