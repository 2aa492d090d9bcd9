// Input injection on an X display through the XTEST extension.
#include "platform/linux/x11/x11_headers.h"
// (X headers first: see x11_headers.h)
#include "platform/input_injector.h"

#include <algorithm>
#include <set>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/linux/xinput/vk_keysym.h"
#include "platform/linux/x11/x11_handles.h"
#include "platform/linux/x11/x_error_trap.h"

namespace velkor {
namespace {

class ViewOnlyInjector final : public InputInjector {
public:
    bool available() const override { return false; }
    void moveTo(int, int) override {}
    void button(MouseButton, bool) override {}
    void wheel(int) override {}
    void key(uint8_t, bool) override {}
};

// Keysyms missing from the keymap (F13..F24, EuroSign, letters of other layouts) are bound to
// keycodes that carry no symbol at all. A binding stays until its keycode is needed for another
// keysym, so a client that looks the keycode up after our event still finds the same symbol.
class SpareKeycodes {
public:
    // Finds the empty keycodes once (highest first).
    void init(Display* d) {
        int minKc = 0, maxKc = 0, per = 0;
        XDisplayKeycodes(d, &minKc, &maxKc);
        KeySym* map = XGetKeyboardMapping(d, KeyCode(minKc), maxKc - minKc + 1, &per);
        if (!map) return;
        for (int kc = maxKc; kc >= minKc; --kc) {
            bool empty = true;
            for (int j = 0; j < per; ++j) empty = empty && map[(kc - minKc) * per + j] == NoSymbol;
            if (empty) slots_.push_back(Slot{KeyCode(kc), NoSymbol, 0});
        }
        XFree(map);
    }

    // The keycode now carrying `sym`, binding one when needed; 0 when no keycode is free.
    KeyCode bind(Display* d, KeySym sym, const std::vector<KeyCode>& held) {
        ++clock_;
        for (auto& s : slots_) {
            if (s.sym == sym) {
                s.used = clock_;
                return s.kc;
            }
        }
        Slot* pick = nullptr;
        for (auto& s : slots_) {
            if (std::find(held.begin(), held.end(), s.kc) != held.end()) continue;
            if (!pick || s.used < pick->used) pick = &s;
        }
        if (!pick) return 0;
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(d, pick->kc, 2, syms, 1);
        XSync(d, False);
        pick->sym = sym;
        pick->used = clock_;
        return pick->kc;
    }

    // Gives every bound keycode back its empty mapping.
    void restore(Display* d) {
        for (auto& s : slots_) {
            if (s.sym == NoSymbol) continue;
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(d, s.kc, 2, none, 1);
            s.sym = NoSymbol;
        }
        XSync(d, False);
    }

private:
    struct Slot {
        KeyCode kc;
        KeySym sym;
        uint64_t used;
    };
    std::vector<Slot> slots_;
    uint64_t clock_ = 0;
};

class XTestInjector final : public InputInjector {
public:
    explicit XTestInjector(x11::displayPtr d) : d_(std::move(d)) { spare_.init(d_.get()); }
    ~XTestInjector() override {
        std::lock_guard lk(mu_);
        if (!x11::connectionLost(d_.get())) spare_.restore(d_.get());
    }

    bool available() const override { return true; }

    void moveTo(int x, int y) override {
        std::lock_guard lk(mu_);
        if (!ready()) return;
        XTestFakeMotionEvent(d_.get(), -1, x, y, CurrentTime);
        XFlush(d_.get());
    }

    void button(MouseButton b, bool down) override {
        std::lock_guard lk(mu_);
        if (!ready()) return;
        XTestFakeButtonEvent(d_.get(), xButton(b), down ? True : False, CurrentTime);
        XFlush(d_.get());
    }

    void wheel(int notches) override {
        std::lock_guard lk(mu_);
        if (!ready()) return;
        unsigned btn = notches > 0 ? 4 : 5;  // 4 scrolls up (away from the user)
        for (int i = 0; i < std::abs(notches); ++i) {
            XTestFakeButtonEvent(d_.get(), btn, True, CurrentTime);
            XTestFakeButtonEvent(d_.get(), btn, False, CurrentTime);
        }
        XFlush(d_.get());
    }

    void key(uint8_t vk, bool down) override {
        std::lock_guard lk(mu_);
        if (!ready()) return;
        KeyCode kc = 0;
        if (down) {
            KeySym sym = x11::vkToKeysym(vk);
            if (sym == NoSymbol) return;
            kc = XKeysymToKeycode(d_.get(), sym);
            if (kc == 0) kc = spare_.bind(d_.get(), sym, heldKeycodes());
            if (kc == 0) return;
            held_[vk] = kc;
        } else {
            auto it = held_.find(vk);
            if (it != held_.end()) {
                kc = it->second;
                held_.erase(it);
            } else {
                KeySym sym = x11::vkToKeysym(vk);
                if (sym == NoSymbol) return;
                kc = XKeysymToKeycode(d_.get(), sym);
            }
            if (kc == 0) return;
        }
        XTestFakeKeyEvent(d_.get(), kc, down ? True : False, CurrentTime);
        XFlush(d_.get());
    }

private:
    static unsigned xButton(MouseButton b) {
        switch (b) {
            case MouseButton::Left: return 1;
            case MouseButton::Middle: return 2;
            case MouseButton::Right: return 3;
        }
        return 1;
    }

    // Reads what the server sent us (keymap changes, mostly) so Xlib's keymap cache stays fresh
    // and the queue does not grow; false once the connection is gone.
    bool ready() {
        Display* d = d_.get();
        if (x11::connectionLost(d)) return false;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        }
        return !x11::connectionLost(d);
    }

    std::vector<KeyCode> heldKeycodes() const {
        std::vector<KeyCode> v;
        for (const auto& [vk, kc] : held_) v.push_back(kc);
        return v;
    }

    std::mutex mu_;
    x11::displayPtr d_;
    SpareKeycodes spare_;
    std::map<uint8_t, KeyCode> held_;  // keys down, with the keycode they went down on
};

// Each reason is logged once per process, however many sessions ask for an injector.
void logViewOnlyOnce(const LogSink& log, const std::string& reason) {
    static std::mutex mu;
    static std::set<std::string> logged;
    {
        std::lock_guard lk(mu);
        if (!logged.insert(reason).second) return;
    }
    logLine(log, "input: " + reason + ", input disabled (view-only)");
}

}  // namespace

std::shared_ptr<InputInjector> openInputInjector(LogSink log, const std::string& displayName) {
    auto opened = x11::openDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!opened) {
        logViewOnlyOnce(log, "cannot open the X display");
        return std::make_shared<ViewOnlyInjector>();
    }
    x11::displayPtr d = std::move(*opened);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d.get(), &ev, &err, &major, &minor)) {
        logViewOnlyOnce(log, "the X server has no XTEST extension");
        return std::make_shared<ViewOnlyInjector>();
    }
    return std::make_shared<XTestInjector>(std::move(d));
}

}  // namespace velkor
