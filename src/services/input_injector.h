#pragma once
// Puts synthetic mouse and keyboard events on the local desktop. The X11 implementation lives
// in platform/linux/xinput; tests use a recording fake.
//
// Calls come from the control channels' delivery threads (one per session), so an
// implementation serialises them itself. None of the calls may throw or block for long.
#include <cstdint>

#include "services/input_mapping.h"

namespace velkor {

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

}  // namespace velkor
