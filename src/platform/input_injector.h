#pragma once
// Puts synthetic mouse and keyboard events on the local desktop. The Linux backend injects
// through XTEST (platform/linux/xinput); tests use a recording fake.
//
// Calls come from the control channels' delivery threads (one per session), so an
// implementation serialises them itself. None of the calls may throw or block for long.
#include <cstdint>
#include <memory>
#include <string>

#include "core/log.h"

namespace velkor {

enum class MouseButton { Left, Middle, Right };

class InputInjector {
public:
    virtual ~InputInjector() = default;
    // False when events cannot be injected (no display, no XTEST): the session is view-only.
    virtual bool available() const = 0;
    // Absolute position in virtual-desktop pixels.
    virtual void moveTo(int x, int y) = 0;
    // Press or release at the current pointer position.
    virtual void button(MouseButton b, bool down) = 0;
    // Whole wheel notches; positive turns away from the user (scrolls up).
    virtual void wheel(int notches) = 0;
    // A Windows virtual-key code (0..255) going down or up.
    virtual void key(uint8_t vk, bool down) = 0;
};

// An injector with its own connection to the desktop `displayName` (empty: the session's
// default, on X11 $DISPLAY). Never null: without a desktop or without injection the answer is
// a view-only injector (available() false) that ignores every event; that case is logged once
// per process and reason: "input: <reason>, input disabled (view-only)".
std::shared_ptr<InputInjector> openInputInjector(LogSink log, const std::string& displayName = "");

}  // namespace velkor
