/*
 * Answers display geometry questions over an X connection. randrMonitors lists RandR 1.5 monitors
 * with nonzero size; monitorsOf and primarySizeOf fall back to the root window when that list is
 * empty. X11DisplayGeometry keeps one connection under a mutex, reopens it after a loss, and hands
 * its lambdas nullptr when no connection can be made, so that answer is empty or zero.
 */
#include "platform/linux/x11/x11_geometry.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/x11/x11_handles.h"
#include "platform/linux/x11/x_error_trap.h"

namespace velkor {
namespace x11 {
namespace {

struct monitorsDeleter {
    void operator()(XRRMonitorInfo* m) const {
        if (m) XRRFreeMonitors(m);
    }
};

struct monitorEntry {
    displayBounds b;
    bool primary;
};

std::vector<monitorEntry> randrMonitors(Display* d) {
    std::vector<monitorEntry> out;
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &ev, &er) || !XRRQueryVersion(d, &major, &minor)) return out;
    // XRRGetMonitors needs RandR 1.5; an older server yields an empty list and the callers fall
    // back to the root.
    if (major < 1 || (major == 1 && minor < 5)) return out;
    int n = 0;
    // True asks for active monitors only.
    std::unique_ptr<XRRMonitorInfo, monitorsDeleter> m(XRRGetMonitors(d, DefaultRootWindow(d), True, &n));
    for (int i = 0; m && i < n; ++i) {
        const auto& mi = m.get()[i];
        // Monitors with no area are skipped.
        if (mi.width <= 0 || mi.height <= 0) continue;
        out.push_back({{mi.x, mi.y, mi.width, mi.height}, mi.primary != 0});
    }
    return out;
}

}  // namespace

displayBounds rootBoundsOf(Display* d) {
    XWindowAttributes a{};
    // When the attributes cannot be read, all-zero bounds come back, which the callers treat as no
    // area.
    if (!XGetWindowAttributes(d, DefaultRootWindow(d), &a)) return {};
    return {0, 0, a.width, a.height};
}

std::vector<displayBounds> monitorsOf(Display* d) {
    std::vector<displayBounds> out;
    for (const auto& m : randrMonitors(d)) out.push_back(m.b);
    if (out.empty()) {
        auto r = rootBoundsOf(d);
        if (r.Width > 0 && r.Height > 0) out.push_back(r);
    }
    return out;
}

screenDimensions primarySizeOf(Display* d) {
    auto mons = randrMonitors(d);
    for (const auto& m : mons)
        if (m.primary) return {m.b.Width, m.b.Height};
    // Without a primary, the first listed monitor stands in.
    if (!mons.empty()) return {mons[0].b.Width, mons[0].b.Height};
    auto r = rootBoundsOf(d);
    return {r.Width, r.Height};
}

namespace {

// The input path asks for the virtual desktop on mouse moves, so the connection stays open
// between questions instead of one per call.
class X11DisplayGeometry : public DisplayGeometry {
public:
    explicit X11DisplayGeometry(std::string name) : name_(std::move(name)) {}

    std::vector<displayBounds> displays() override {
        return withDisplay([](Display* d) { return d ? monitorsOf(d) : std::vector<displayBounds>{}; });
    }
    screenDimensions primarySize() override {
        auto s = withDisplay([](Display* d) { return d ? primarySizeOf(d) : screenDimensions{}; });
        return screenSizeOrDefault(s.Width, s.Height);
    }
    displayBounds virtualBounds() override {
        auto root = withDisplay([](Display* d) { return d ? rootBoundsOf(d) : displayBounds{}; });
        if (root.Width > 0 && root.Height > 0) return root;
        // primarySize takes the mutex in a call of its own; it is free again because the
        // withDisplay call above has returned.
        return virtualBoundsOrDefault(root, primarySize());
    }

private:
    template <class F>
    auto withDisplay(F&& f) -> decltype(f(static_cast<Display*>(nullptr))) {
        std::lock_guard lk(mu_);
        // A lost connection is dropped so the lines below try one reconnect in this call.
        if (d_ && connectionLost(d_.get())) d_.reset();
        if (!d_) {
            auto d = openDisplay(name_.empty() ? nullptr : name_.c_str());
            // Calling f with nullptr returns the lambda's empty answer, typed like a real one.
            if (!d) return f(nullptr);
            d_ = std::move(*d);
        }
        return f(d_.get());
    }

    const std::string name_;
    std::mutex mu_;
    displayPtr d_;
};

}  // namespace
}  // namespace x11

std::shared_ptr<DisplayGeometry> openDisplayGeometry(const std::string& displayName) {
    return std::make_shared<x11::X11DisplayGeometry>(displayName);
}

// The connection is opened only as a check; displayPtr closes it on return.
Status probeDisplay(const std::string& displayName) {
    auto d = x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!d) return d.error();
    return {};
}

}  // namespace velkor
