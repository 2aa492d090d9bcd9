/*
 * Turns one decoded control message into an action: clip messages go to the onClip callback before
 * any injector check, so they are handled even when the injector is missing or unavailable, while
 * mouse, button, wheel and key messages need an available injector.
 */
#include "services/input_service.h"

namespace velkor {

InputService::InputService(std::shared_ptr<InputInjector> injector, std::function<displayBounds()> virtualScreen,
                           std::function<void(const inputCmd&)> onClip)
    : injector_(std::move(injector)), virtualScreen_(std::move(virtualScreen)), onClip_(std::move(onClip)) {}

void InputService::handleInputJSON(std::string_view text, const displayBounds& sessionBounds) {
    auto cmd = decodeInputCmd(text);
    if (!cmd) return;
    const inputCmd& c = *cmd;
    if (c.T == "clip") {
        if (onClip_) onClip_(c);
        return;
    }
    InputInjector* inj = injector_.get();
    if (!inj || !inj->available()) return;

    if (c.T == "mouse_move") {
        if (c.W <= 0 || c.H <= 0) return;
        displayBounds bounds = sessionBounds;
        // Bounds without area are replaced by the virtual screen, or by an empty rectangle when no
        // callback is set.
        if (bounds.Width <= 0 || bounds.Height <= 0) {
            bounds = effectiveInputBounds(bounds, virtualScreen_ ? virtualScreen_() : displayBounds{});
        }
        auto pos = mapMousePosition(c.X, c.Y, c.W, c.H, bounds);
        if (pos) inj->moveTo(pos->first, pos->second);
    } else if (c.T == "mouse_down" || c.T == "mouse_up") {
        if (auto b = browserButton(c.Btn)) inj->button(*b, c.T == "mouse_down");
    } else if (c.T == "mouse_wheel") {
        int notches;
        {
            // Several delivery threads can reach the shared accumulator, so its update is locked;
            // the injector call runs after the lock is released.
            std::lock_guard lk(wheelMu_);
            notches = wheel_.add(lowBits32(c.Dy));
        }
        if (notches != 0) inj->wheel(notches);
    } else if (c.T == "key_down" || c.T == "key_up") {
        // Only the low 8 bits are kept: VK 0x141 becomes 0x41, and -1 becomes 0xFF.
        inj->key(uint8_t(uint64_t(c.VK) & 0xFF), c.T == "key_down");
    }
}

}  // namespace velkor
