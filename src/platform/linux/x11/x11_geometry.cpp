#include "platform/linux/x11/x11_geometry.h"

#include <memory>
#include <mutex>

#include "platform/linux/x11/x11_handles.h"
#include "platform/linux/xinput/x_errors.h"

namespace velkor {

screenDimensions screenSizeOrDefault(int width, int height) {
    return {width > 0 ? width : 1920, height > 0 ? height : 1080};
}

displayBounds virtualBoundsOrDefault(const displayBounds& measured, screenDimensions primary) {
    if (measured.Width > 0 && measured.Height > 0) return measured;
    return {0, 0, primary.Width, primary.Height};
}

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
    if (major < 1 || (major == 1 && minor < 5)) return out;
    int n = 0;
    std::unique_ptr<XRRMonitorInfo, monitorsDeleter> m(XRRGetMonitors(d, DefaultRootWindow(d), True, &n));
    for (int i = 0; m && i < n; ++i) {
        const auto& mi = m.get()[i];
        if (mi.width <= 0 || mi.height <= 0) continue;
        out.push_back({{mi.x, mi.y, mi.width, mi.height}, mi.primary != 0});
    }
    return out;
}

}  // namespace

displayBounds rootBoundsOf(Display* d) {
    XWindowAttributes a{};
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
    if (!mons.empty()) return {mons[0].b.Width, mons[0].b.Height};
    auto r = rootBoundsOf(d);
    return {r.Width, r.Height};
}

namespace {

// One connection shared by the geometry queries (the input path asks for the virtual desktop
// on mouse moves, so opening a connection per call would be wasteful). Reopened when lost.
template <class F>
auto withSharedDisplay(F&& f) -> decltype(f(static_cast<Display*>(nullptr))) {
    static std::mutex mu;
    static displayPtr shared;
    std::lock_guard lk(mu);
    if (shared && connectionLost(shared.get())) shared.reset();
    if (!shared) {
        auto d = openDisplay();
        if (!d) return f(nullptr);
        shared = std::move(*d);
    }
    return f(shared.get());
}

}  // namespace
}  // namespace x11

std::vector<displayBounds> listDisplayBounds() {
    return x11::withSharedDisplay([](Display* d) { return d ? x11::monitorsOf(d) : std::vector<displayBounds>{}; });
}

screenDimensions screenSize() {
    auto s = x11::withSharedDisplay([](Display* d) { return d ? x11::primarySizeOf(d) : screenDimensions{}; });
    return screenSizeOrDefault(s.Width, s.Height);
}

displayBounds virtualScreenBounds() {
    auto root = x11::withSharedDisplay([](Display* d) { return d ? x11::rootBoundsOf(d) : displayBounds{}; });
    if (root.Width > 0 && root.Height > 0) return root;
    return virtualBoundsOrDefault(root, screenSize());
}

}  // namespace velkor
