/*
 * Decodes one control-channel message, lenient about absent keys but strict about types: each
 * reader answers true for an absent or null key and leaves the field alone, false for a wrong
 * type, and one false drops the whole message.
 */
#include "services/input_cmd.h"

#include <nlohmann/json.hpp>

namespace velkor {
namespace {

using nlohmann::json;

bool readInt(const json& obj, const char* key, int64_t& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (it->is_number_integer()) {
        // An unsigned value above INT64_MAX, such as 2^63, would not fit int64_t and is refused; a
        // fraction fails is_number_integer and is refused as well.
        if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return false;
        out = it->get<int64_t>();
        return true;
    }
    return false;
}

bool readString(const json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool readStrings(const json& obj, const char* key, std::vector<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    for (const auto& v : *it) {
        // A null element becomes an empty path, which setClipboardFiles later skips.
        if (v.is_null()) {
            out.emplace_back();
            continue;
        }
        if (!v.is_string()) return false;
        out.push_back(v.get<std::string>());
    }
    return true;
}

}  // namespace

std::optional<inputCmd> decodeInputCmd(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    inputCmd c;
    bool ok = readString(j, "t", c.T) && readInt(j, "btn", c.Btn) && readInt(j, "dy", c.Dy) &&
              readInt(j, "vk", c.VK) && readInt(j, "x", c.X) && readInt(j, "y", c.Y) && readInt(j, "w", c.W) &&
              readInt(j, "h", c.H) && readString(j, "kind", c.Kind) && readString(j, "text", c.Text) &&
              readStrings(j, "files", c.Files);
    if (!ok) return std::nullopt;
    return c;
}

}  // namespace velkor
