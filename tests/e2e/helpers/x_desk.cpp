// A small X client for the session tests and the demonstration screen of scripts/run: covers
// the screen with a window in which a square moves (so the screen video always has changes to
// encode), paints a marker patch on request, reports where the pointer is, and shows the text
// typed and the points clicked on it. Driven over stdin, one command per line:
//   move on|off        start or stop the moving square
//   busy on|off        redraw a quarter of the screen (bottom right) at 30 fps with new content
//   patch R G B        fill the marker patch (top-left corner) and answer "patched <epoch ms>"
//                      once the X server has drawn it
//   pointer            answer "pointer X Y" (XQueryPointer on the root window)
//   typed              answer "typed <text>": the printable keys pressed on the window so far
//                      (BackSpace removes one, Return adds nothing)
//   clicks             answer "clicks N X Y BUTTON": how many button presses, and the last one
//   click X Y B        a real click (XTest) of button B at (X, Y) on the screen, whatever window
//                      is there; answers "clicked X Y B"
//   quit
// Prints "ready W H" when the window is up. `--still` starts without the moving square;
// `--demo` reads no commands and runs until it is killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <sstream>
#include <string>

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

constexpr int kPatch = 240;    // marker patch: (0,0)..(kPatch,kPatch)
constexpr int kSquare = 160;   // moving square size
constexpr int kTickMs = 33;    // busy-scene step; the square moves every second step

long long epochMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

unsigned long rgb(int r, int g, int b) {
    return (static_cast<unsigned long>(r & 255) << 16) | (static_cast<unsigned long>(g & 255) << 8) |
           static_cast<unsigned long>(b & 255);
}

class Desk {
public:
    explicit Desk(Display* d) : d_(d) {
        int scr = DefaultScreen(d_);
        w_ = DisplayWidth(d_, scr);
        h_ = DisplayHeight(d_, scr);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = rgb(90, 90, 90);
        win_ = XCreateWindow(d_, RootWindow(d_, scr), 0, 0, static_cast<unsigned>(w_), static_cast<unsigned>(h_), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XSelectInput(d_, win_, ExposureMask | KeyPressMask | ButtonPressMask);
        XMapRaised(d_, win_);
        gc_ = XCreateGC(d_, win_, 0, nullptr);
        XSync(d_, False);
        // No window manager gives the window the keyboard: take it (typed keys land here).
        XSetInputFocus(d_, win_, RevertToPointerRoot, CurrentTime);
        paintAll();
    }
    ~Desk() {
        XFreeGC(d_, gc_);
        XDestroyWindow(d_, win_);
    }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    int width() const { return w_; }
    int height() const { return h_; }

    void paintAll() {
        XClearWindow(d_, win_);
        fill(patchColor_, 0, 0, kPatch, kPatch);
        drawSquare();
        drawText();
        XFlush(d_);
    }

    void step() {
        if (busy_) drawBusy();
        if (!moving_ || (++tick_ & 1)) {
            if (busy_) XFlush(d_);
            return;
        }
        fill(rgb(90, 90, 90), sqX_, sqY_, kSquare, kSquare);
        pos_ = (pos_ + 24) % (w_ - 2 * kPatch - kSquare);
        drawSquare();
        XFlush(d_);
    }

    void setMoving(bool on) { moving_ = on; }
    void setBusy(bool on) { busy_ = on; }

    long long patch(int r, int g, int b) {
        patchColor_ = rgb(r, g, b);
        fill(patchColor_, 0, 0, kPatch, kPatch);
        XSync(d_, False);
        return epochMs();
    }

    std::pair<int, int> pointer() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

    void clickAt(int x, int y, unsigned button) {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(d_, button, True, CurrentTime);
        XTestFakeButtonEvent(d_, button, False, CurrentTime);
        XSync(d_, False);
    }

    const std::string& typed() const { return typed_; }
    int clicks() const { return clicks_; }
    const XButtonEvent& lastClick() const { return lastClick_; }

    void handleEvents() {
        while (XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == Expose && ev.xexpose.count == 0) paintAll();
            if (ev.type == KeyPress) onKey(ev.xkey);
            if (ev.type == ButtonPress) onClick(ev.xbutton);
        }
    }

private:
    void onKey(XKeyEvent& ev) {
        char chars[16];
        KeySym sym = 0;
        const int n = XLookupString(&ev, chars, sizeof chars, &sym, nullptr);
        if (sym == XK_BackSpace) {
            if (!typed_.empty()) typed_.pop_back();
        } else {
            for (char c : std::string_view(chars, static_cast<size_t>(n > 0 ? n : 0)))
                if (c >= 0x20 && c < 0x7f) typed_.push_back(c);
        }
        drawText();
        XFlush(d_);
    }
    void onClick(const XButtonEvent& ev) {
        ++clicks_;
        lastClick_ = ev;
        fill(rgb(250, 250, 250), ev.x - 3, ev.y - 3, 7, 7);
        XFlush(d_);
    }
    // The typed text on a light strip at the bottom left, clear of the square, the patch and
    // the busy quarter.
    void drawText() {
        const int y = h_ - 50, width = w_ / 2;
        fill(rgb(235, 235, 235), 0, y, width, 40);
        XSetForeground(d_, gc_, rgb(20, 20, 20));
        const size_t fits = static_cast<size_t>(width > 120 ? (width - 100) / 6 : 1);
        const std::string line = "Type here: " + typed_.substr(typed_.size() > fits ? typed_.size() - fits : 0);
        XDrawString(d_, win_, gc_, 12, y + 25, line.c_str(), static_cast<int>(line.size()));
    }
    void fill(unsigned long color, int x, int y, int w, int h) {
        XSetForeground(d_, gc_, color);
        XFillRectangle(d_, win_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    // Blocks whose colours all change every step, like a video playing in a quarter of the screen.
    void drawBusy() {
        const int x0 = w_ / 2, y0 = h_ / 2, bw = 20, bh = 24;
        ++frame_;
        for (int y = 0; y * bh < h_ - y0; ++y)
            for (int x = 0; x * bw < w_ - x0; ++x) {
                const int v = x * 37 + y * 71 + frame_ * 13;
                fill(rgb(v * 3, v * 5 + y * 9, v * 7 + x * 11), x0 + x * bw, y0 + y * bh, bw, bh);
            }
    }
    void drawSquare() {
        sqX_ = 2 * kPatch + pos_;
        sqY_ = h_ / 2 - kSquare / 2;
        int hue = (pos_ / 24) % 6;
        static const unsigned long colors[] = {rgb(230, 60, 60), rgb(60, 200, 60), rgb(60, 90, 230),
                                               rgb(230, 200, 40), rgb(200, 60, 200), rgb(40, 200, 200)};
        fill(colors[hue], sqX_, sqY_, kSquare, kSquare);
    }

    Display* d_;
    Window win_ = 0;
    GC gc_ = nullptr;
    int w_ = 0, h_ = 0;
    int pos_ = 0, sqX_ = 0, sqY_ = 0;
    bool moving_ = true;
    bool busy_ = false;
    int tick_ = 0, frame_ = 0;
    unsigned long patchColor_ = 0;
    std::string typed_;
    int clicks_ = 0;
    XButtonEvent lastClick_{};
};

// Handles one command line; false ends the program.
bool command(Desk& desk, const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "quit") return false;
    if (cmd == "move") {
        std::string v;
        in >> v;
        desk.setMoving(v != "off");
        std::printf("move %s\n", v == "off" ? "off" : "on");
    } else if (cmd == "busy") {
        std::string v;
        in >> v;
        desk.setBusy(v == "on");
        std::printf("busy %s\n", v == "on" ? "on" : "off");
    } else if (cmd == "patch") {
        int r = 0, g = 0, b = 0;
        in >> r >> g >> b;
        std::printf("patched %lld\n", desk.patch(r, g, b));
    } else if (cmd == "pointer") {
        auto [x, y] = desk.pointer();
        std::printf("pointer %d %d\n", x, y);
    } else if (cmd == "typed") {
        std::printf("typed %s\n", desk.typed().c_str());
    } else if (cmd == "clicks") {
        const auto& c = desk.lastClick();
        std::printf("clicks %d %d %d %u\n", desk.clicks(), c.x_root, c.y_root, c.button);
    } else if (cmd == "click") {
        int x = 0, y = 0;
        unsigned b = 1;
        in >> x >> y >> b;
        desk.clickAt(x, y, b);
        std::printf("clicked %d %d %u\n", x, y, b);
    } else if (!cmd.empty()) {
        std::printf("error unknown command %s\n", cmd.c_str());
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    DisplayPtr dpy(XOpenDisplay(nullptr));
    if (!dpy) {
        std::fprintf(stderr, "x_desk: cannot open display\n");
        return 1;
    }
    Desk desk(dpy.get());
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--still") == 0) desk.setMoving(false);
        if (std::strcmp(argv[i], "--demo") == 0) demo = true;
    }
    std::printf("ready %d %d\n", desk.width(), desk.height());
    std::fflush(stdout);

    std::string buf;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        pollfd fds[2] = {{demo ? -1 : STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(dpy.get()), POLLIN, 0}};
        auto now = std::chrono::steady_clock::now();
        int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count());
        if (wait < 0) wait = 0;
        int n = poll(fds, 2, wait);
        if (n < 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char chunk[512];
            ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) return 0;
            buf.append(chunk, static_cast<size_t>(got));
            for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (!command(desk, line)) return 0;
            }
        }
        desk.handleEvents();
        if (std::chrono::steady_clock::now() >= next) {
            desk.step();
            next += std::chrono::milliseconds(kTickMs);
            if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
        }
    }
}
