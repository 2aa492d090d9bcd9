#pragma once
// The control channel's input message: {"t":"mouse_move","x":..,"y":..,"w":..,"h":..},
// {"t":"key_down","vk":..}, {"t":"clip","kind":"text","text":..} and so on. Every key except
// `t` may be absent; unknown keys (the viewer adds `sid` and `src`) are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

struct inputCmd {
    std::string T;
    int64_t Btn = 0;
    int64_t Dy = 0;
    int64_t VK = 0;
    int64_t X = 0;
    int64_t Y = 0;
    int64_t W = 0;
    int64_t H = 0;
    std::string Kind;
    std::string Text;
    std::vector<std::string> Files;
};

// Decodes one message. Anything that is not a JSON object, or a known key holding a value of
// the wrong type (a fraction or a text where an integer belongs), gives nullopt: such a
// message is dropped as a whole. A null value leaves the field at its zero value.
std::optional<inputCmd> decodeInputCmd(std::string_view text);

}  // namespace velkor
