#include "services/clipboard_state.h"

#include <nlohmann/json.hpp>

#include "core/strings.h"

namespace velkor {
namespace {

// Clipboard content can hold invalid UTF-8 (a foreign owner's bytes); it is replaced rather
// than failing the whole message.
std::string dumpJSON(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string clipboardStateJSON(const clipboardState& s) {
    nlohmann::ordered_json j;
    j["seq"] = s.Seq;
    if (!s.Kind.empty()) j["kind"] = s.Kind;
    if (!s.Text.empty()) j["text"] = s.Text;
    if (!s.Files.empty()) j["files"] = s.Files;
    if (!s.Error.empty()) j["error"] = s.Error;
    return dumpJSON(j);
}

std::string clipMsgJSON(std::string_view kind, std::string_view text, const std::vector<std::string>& files) {
    nlohmann::ordered_json j;
    j["t"] = "clip";
    if (!kind.empty()) j["kind"] = kind;
    if (!text.empty()) j["text"] = text;
    if (!files.empty()) j["files"] = files;
    return dumpJSON(j);
}

}  // namespace velkor
