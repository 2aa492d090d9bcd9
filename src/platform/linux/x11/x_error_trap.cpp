#include "platform/linux/x11/x_error_trap.h"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace velkor::x11 {
namespace {

struct Entry {
    uint64_t errors = 0;
    bool lost = false;
};

// Recursive: Xlib calls the handlers from inside XCloseDisplay, which closeDisplay runs locked.
std::recursive_mutex mu;
std::unordered_map<Display*, Entry> displays;
XErrorHandler prevError = nullptr;
XIOErrorHandler prevIOError = nullptr;
bool installed = false;

int onError(Display* d, XErrorEvent* e) {
    XErrorHandler prev;
    {
        std::lock_guard lk(mu);
        auto it = displays.find(d);
        if (it != displays.end()) {
            ++it->second.errors;
            return 0;
        }
        prev = prevError;
    }
    return prev ? prev(d, e) : 0;
}

int onIOError(Display* d) {
    XIOErrorHandler prev;
    {
        std::lock_guard lk(mu);
        auto it = displays.find(d);
        if (it != displays.end()) {
            it->second.lost = true;
            return 0;
        }
        prev = prevIOError;
    }
    return prev ? prev(d) : 0;
}

// Called after the IO error handler; returning (instead of exiting) keeps the process alive.
void onIOErrorExit(Display* d, void*) {
    std::lock_guard lk(mu);
    displays[d].lost = true;
}

}  // namespace

void trapErrors(Display* d) {
    std::lock_guard lk(mu);
    if (!installed) {
        prevError = XSetErrorHandler(onError);
        prevIOError = XSetIOErrorHandler(onIOError);
        installed = true;
    }
    displays[d] = Entry{};
    XSetIOErrorExitHandler(d, onIOErrorExit, nullptr);
}

void closeDisplay(Display* d) {
    std::lock_guard lk(mu);
    auto it = displays.find(d);
    if (it != displays.end() && it->second.lost) {
        // After a lost connection Xlib's display lock can be left held by the reader that saw
        // the loss, and XCloseDisplay would wait forever. Only the socket is released; the small
        // Display record is left behind.
        ::close(ConnectionNumber(d));
    } else {
        XCloseDisplay(d);
    }
    displays.erase(d);
}

uint64_t errorCount(Display* d) {
    std::lock_guard lk(mu);
    auto it = displays.find(d);
    return it == displays.end() ? 0 : it->second.errors;
}

bool connectionLost(Display* d) {
    std::lock_guard lk(mu);
    auto it = displays.find(d);
    return it != displays.end() && it->second.lost;
}

}  // namespace velkor::x11
