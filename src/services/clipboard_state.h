#pragma once
// One reading of a clipboard, the content hash both sides use to recognise echoes, and the
// JSON texts built from them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

struct clipboardState {
    uint32_t Seq = 0;          // change counter of the clipboard at the reading
    std::string Kind;          // "files", "text" or empty
    std::string Text;
    std::vector<std::string> Files;
    std::string Error;         // why the clipboard could not be read
};

// 64-bit FNV-1a over: the kind's bytes; for "files" each path trimmed of white space and not
// empty as one zero byte plus its bytes; for any other kind the text's bytes as they are.
uint64_t clipboardHash(std::string_view kind, std::string_view text, const std::vector<std::string>& files);

// {"seq":N,"kind":..,"text":..,"files":[..],"error":..}; keys other than seq omitted when empty.
std::string clipboardStateJSON(const clipboardState& s);

// The agent's control-channel message {"t":"clip","kind":..,"text":..,"files":[..]}; empty
// fields omitted.
std::string clipMsgJSON(std::string_view kind, std::string_view text, const std::vector<std::string>& files);

}  // namespace velkor
