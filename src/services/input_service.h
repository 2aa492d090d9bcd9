#pragma once
// Decodes the control channel's text messages and carries them out: mouse and keyboard go to
// the injector, "clip" messages to the clipboard receive path.
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/display_bounds.h"
#include "platform/input_injector.h"
#include "services/input_cmd.h"
#include "services/input_mapping.h"

namespace velkor {

class InputService {
public:
    // `virtualScreen` answers the whole desktop's rectangle; it is used when the bounds a
    // message comes with have no area. `onClip` receives "clip" messages; either may be empty.
    InputService(std::shared_ptr<InputInjector> injector, std::function<displayBounds()> virtualScreen,
                 std::function<void(const inputCmd&)> onClip);

    // One text message of the control channel (everything except "ping"). Mouse positions are
    // mapped onto `bounds`, the sending session's display (no area: the whole desktop). Text
    // that does not decode and unknown types are dropped silently.
    void handleInputJSON(std::string_view text, const displayBounds& bounds = {});

private:
    std::shared_ptr<InputInjector> injector_;
    std::function<displayBounds()> virtualScreen_;
    std::function<void(const inputCmd&)> onClip_;
    std::mutex wheelMu_;
    WheelAccumulator wheel_;
};

}  // namespace velkor
