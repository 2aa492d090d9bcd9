#pragma once
// Windows virtual-key codes (what the viewer's browser sends as key codes) to X keysyms.
// Letters map to lower-case keysyms (Shift travels as its own key), the OEM punctuation keys
// to their US-layout meaning. 0 (NoSymbol) for codes without a meaning here.
#include <cstdint>

namespace velkor::x11 {

unsigned long vkToKeysym(uint8_t vk);

}  // namespace velkor::x11
