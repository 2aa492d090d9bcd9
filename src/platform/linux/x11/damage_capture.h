#pragma once
// Capture on change: the DAMAGE extension reports where the screen was drawn on, MIT-SHM grabs
// the watched rectangle. Damage is watched on the root window, which covers every window drawn
// on the screen. Each report is taken off the server at once (the damage object reports only when
// its region goes from empty to non-empty), so every drawing after it is reported again: a
// change that lands between a report and the grab that follows is never lost, at worst grabbed
// twice.
#include "platform/linux/x11/x11_headers.h"

#include <memory>
#include <vector>

#include "platform/linux/x11/x11_handles.h"
#include "platform/linux/x11/xshm_capturer.h"
#include "platform/screen.h"

namespace velkor::x11 {

class DamageCapture : public ScreenChangeCapture {
public:
    // `name`: the display (nullptr: $DISPLAY); `rect` without area: the whole root window.
    static Result<std::unique_ptr<DamageCapture>> open(const char* name, const displayBounds& rect);
    ~DamageCapture() override;
    DamageCapture(const DamageCapture&) = delete;
    DamageCapture& operator=(const DamageCapture&) = delete;

    displayBounds rect() const override { return rect_; }
    Result<bool> waitForChange(std::chrono::milliseconds timeout) override;
    std::vector<displayBounds> pendingChanges() const override { return pending_; }
    Result<bgrxView> grab() override;

private:
    DamageCapture() = default;
    // Handles every event already received; an error when the connection is gone.
    Status takeEvents();
    void addChange(const displayBounds& r);

    displayPtr d_;  // damage reports
    Damage damage_ = 0;
    int damageEventBase_ = 0;
    std::unique_ptr<xshmCapturer> grabber_;  // a connection of its own
    displayBounds rect_;
    std::vector<displayBounds> pending_;
};

}  // namespace velkor::x11
