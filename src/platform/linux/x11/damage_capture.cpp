/*
 * Watches a screen rectangle for drawing through DAMAGE on the root window and grabs it through an
 * MIT-SHM capturer on a second connection. open checks both extensions, requires the rectangle to
 * overlap the root, makes a first grab to confirm shared memory, then creates the damage object.
 * waitForChange drains events with takeEvents, which subtracts the server's damage into pending_
 * (clipped to the rectangle), and polls the socket until something is pending or time runs out.
 * grab drains once more, clears pending_ and captures the whole rectangle.
 */
#include "platform/linux/x11/damage_capture.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "core/fs.h"
#include "platform/linux/x11/x11_geometry.h"
#include "platform/linux/x11/x_error_trap.h"

namespace velkor::x11 {

namespace {

// More separate rectangles than this are kept as their bounding box.
constexpr size_t kMostPendingRects = 64;

// Example: {0,0,100,100} and {50,50,100,100} give x0=y0=50 and x1=y1=100, so {50,50,50,50}.
// Rectangles that only touch (x1 == x0) count as no overlap.
bool intersect(const displayBounds& a, const displayBounds& b, displayBounds& out) {
    const int x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
    const int x1 = std::min(a.X + a.Width, b.X + b.Width), y1 = std::min(a.Y + a.Height, b.Y + b.Height);
    if (x1 <= x0 || y1 <= y0) return false;
    out = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

}  // namespace

Result<std::unique_ptr<DamageCapture>> DamageCapture::open(const char* name, const displayBounds& rect) {
    auto d = openDisplay(name);
    if (!d) return wrap("capture on change", d.error());
    std::unique_ptr<DamageCapture> c(new DamageCapture());
    c->d_ = std::move(*d);
    Display* dp = c->d_.get();

    int fixesEvent = 0, fixesError = 0, damageError = 0;
    if (!XFixesQueryExtension(dp, &fixesEvent, &fixesError))
        return Error("capture on change: the X server has no XFIXES extension");
    int major = 0, minor = 0;
    // The version queries announce the client's version before the extension's requests are used;
    // the numbers they return are not checked.
    XFixesQueryVersion(dp, &major, &minor);
    if (!XDamageQueryExtension(dp, &c->damageEventBase_, &damageError))
        return Error("capture on change: the X server has no DAMAGE extension");
    XDamageQueryVersion(dp, &major, &minor);

    const displayBounds root = rootBoundsOf(dp);
    // A rectangle without area means the whole root. A given one is kept unclipped; it only has to
    // overlap the screen.
    c->rect_ = rect.Width > 0 && rect.Height > 0 ? rect : root;
    displayBounds visible;
    if (!intersect(c->rect_, root, visible)) return Error("capture on change: rectangle outside the screen");

    auto grabber = xshmCapturer::open(name);
    if (!grabber) return wrap("capture on change", grabber.error());
    c->grabber_ = std::move(*grabber);
    // The first grab attaches the shared memory: a server that cannot share it (another machine)
    // would leave plain requests, far too slow to grab whole screens on every change.
    if (auto first = c->grabber_->capture(c->rect_); !first) return wrap("capture on change", first.error());
    if (!c->grabber_->usesSharedMemory()) return Error("capture on change: the X server cannot share memory (MIT-SHM)");

    // XSync makes the server process XDamageCreate, so any error it raises is already counted when
    // the totals are compared.
    const uint64_t before = errorCount(dp);
    c->damage_ = XDamageCreate(dp, DefaultRootWindow(dp), XDamageReportNonEmpty);
    XSync(dp, False);
    if (errorCount(dp) != before) {
        // Cleared so the destructor does not destroy an id the server refused.
        c->damage_ = 0;
        return Error("capture on change: XDamageCreate refused by the server");
    }
    return c;
}

DamageCapture::~DamageCapture() {
    // On a lost connection no request can reach the server, so destroying the damage is skipped.
    if (damage_ && !connectionLost(d_.get())) {
        XDamageDestroy(d_.get(), damage_);
        XSync(d_.get(), False);
    }
}

void DamageCapture::addChange(const displayBounds& r) {
    displayBounds part;
    if (!intersect(r, rect_, part)) return;
    // Example: with 64 rectangles pending, a 65th is appended and all 65 collapse into their
    // bounding box; later changes append again until the limit.
    if (pending_.size() < kMostPendingRects) {
        pending_.push_back(part);
        return;
    }
    pending_.push_back(part);
    pending_ = {unionDisplayBounds(pending_)};
}

Status DamageCapture::takeEvents() {
    Display* dp = d_.get();
    bool reported = false;
    // Only events already received or readable without waiting are handled, so this loop never
    // blocks.
    while (XEventsQueued(dp, QueuedAfterReading) > 0) {
        XEvent ev;
        XNextEvent(dp, &ev);
        // Other event types are dropped; one notify is enough because the whole damaged region is
        // fetched below.
        if (ev.type == damageEventBase_ + XDamageNotify) reported = true;
    }
    if (connectionLost(dp)) return Error("capture on change: X connection lost");
    if (!reported) return {};
    // Take the damage off the server with its parts: from now on new drawing is reported again.
    XserverRegion parts = XFixesCreateRegion(dp, nullptr, 0);
    // With None as repair, all damage is removed and copied into parts, so the object's region is
    // empty again and reports the next drawing.
    XDamageSubtract(dp, damage_, None, parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(dp, parts, &count);
    for (int i = 0; i < count; ++i) addChange({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    XFixesDestroyRegion(dp, parts);
    XFlush(dp);
    if (connectionLost(dp)) return Error("capture on change: X connection lost");
    return {};
}

Result<bool> DamageCapture::waitForChange(std::chrono::milliseconds timeout) {
    Display* dp = d_.get();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto st = takeEvents(); !st) return st.error();
        if (!pending_.empty()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        XFlush(dp);
        pollfd p{ConnectionNumber(dp), POLLIN, 0};
        // The timeout is the time left to the deadline; after EINTR the loop recomputes it.
        const int n = ::poll(&p, 1, int(left.count()));
        if (n < 0 && errno != EINTR) return Error("capture on change: poll: " + errnoText(errno));
        // A hangup with nothing to read is the end. When POLLIN is also set, the loop reads first
        // and takeEvents reports the loss.
        if (n > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN))
            return Error("capture on change: X connection lost");
    }
}

Result<bgrxView> DamageCapture::grab() {
    // Reports that arrived before the grab are covered by it.
    if (auto st = takeEvents(); !st) return st.error();
    // Anything reported after this point refills pending_ for the next wait.
    pending_.clear();
    return grabber_->capture(rect_);
}

}  // namespace velkor::x11

namespace velkor {

Result<std::unique_ptr<ScreenChangeCapture>> openScreenChangeCapture(const std::string& displayName,
                                                                     const displayBounds& rect) {
    // An empty name becomes nullptr, which opens $DISPLAY.
    auto c = x11::DamageCapture::open(displayName.empty() ? nullptr : displayName.c_str(), rect);
    if (!c) return c.error();
    return std::unique_ptr<ScreenChangeCapture>(std::move(*c));
}

}  // namespace velkor
