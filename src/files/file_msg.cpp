/*
 * Turns file-channel messages into JSON text and back. Encoding builds the keys in a fixed order
 * in two ordered objects, those before the chunk and those after it. A Base64 chunk is spliced in
 * between them as raw text, so the largest field is never escaped; any other chunk goes through
 * the JSON writer. Decoding tries the flat fast reader first and falls back to a full JSON parse
 * that checks each known key's type.
 */
#include "files/file_msg.h"

#include "files/file_msg_fast.h"

namespace velkor {

using ojson = nlohmann::ordered_json;

ojson fileEntryJson(const FileEntry& e) {
    ojson j;
    j["name"] = e.name;
    j["path"] = e.path;
    j["is_dir"] = e.isDir;
    // A zero size is left out; readers default a missing size to 0, so the value comes back
    // unchanged.
    if (e.size != 0) j["size"] = e.size;
    if (!e.modTime.empty()) j["mod_time"] = e.modTime;
    return j;
}

ojson fileStatsJson(const FileStats& s) {
    ojson j;
    j["name"] = s.name;
    j["path"] = s.path;
    j["is_dir"] = s.isDir;
    if (s.size != 0) j["size"] = s.size;
    if (!s.modTime.empty()) j["mod_time"] = s.modTime;
    if (!s.created.empty()) j["created"] = s.created;
    if (!s.accessed.empty()) j["accessed"] = s.accessed;
    if (s.fileCount != 0) j["file_count"] = s.fileCount;
    if (s.dirCount != 0) j["dir_count"] = s.dirCount;
    return j;
}

namespace {

bool isBase64Text(std::string_view s) {
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '='))
            return false;
    return true;
}

std::string dump(const ojson& j) {
    // Names from the disk need not be valid UTF-8: replace bad bytes instead of failing.
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace

std::string encodeFileMsg(const FileMsg& m) {
    ojson head, tail;  // the keys before and after `chunk`
    head["type"] = m.type;
    auto str = [](ojson& j, const char* key, const std::string& v) {
        if (!v.empty()) j[key] = v;
    };
    str(head, "id", m.id);
    str(head, "req_id", m.reqId);
    str(head, "path", m.path);
    str(head, "dir", m.dir);
    str(head, "name", m.name);
    str(head, "new_name", m.newName);
    if (m.size != 0) head["size"] = m.size;
    if (m.offset != 0) head["offset"] = m.offset;
    str(tail, "error", m.error);
    if (!m.entries.empty()) {
        ojson list = ojson::array();
        for (const auto& e : m.entries) list.push_back(fileEntryJson(e));
        tail["entries"] = std::move(list);
    }
    if (m.stat) tail["stat"] = fileStatsJson(*m.stat);

    // A chunk with any byte outside the Base64 alphabet could need escaping, so the whole message
    // is written as one JSON object in the same key order as the spliced form.
    if (!m.chunk.empty() && !isBase64Text(m.chunk)) {
        ojson all = head;
        all["chunk"] = m.chunk;
        for (auto& [k, v] : tail.items()) all[k] = v;
        return dump(all);
    }
    // Base64 needs no escaping: the chunk, most of a transfer's bytes, is copied in directly.
    std::string out = dump(head);
    // head always holds "type", so its text is never "{}" and ends in a droppable '}'. For
    // example, {"type":"x"} becomes {"type":"x", and then gets ,"chunk":"QUJD" followed by the
    // tail or a closing brace.
    out.pop_back();  // '}'
    if (!m.chunk.empty()) {
        out.reserve(out.size() + m.chunk.size() + 16);
        out += ",\"chunk\":\"";
        out += m.chunk;
        out += '"';
    }
    if (!tail.empty()) {
        std::string t = dump(tail);
        out += ',';
        // Tail text {"error":"e"} is appended as "error":"e"}, which also closes the whole object.
        out.append(t, 1, t.size() - 1);  // without its '{'
    } else {
        out += '}';
    }
    return out;
}

std::optional<FileMsg> decodeFileMsg(std::string_view text) {
    if (auto fast = decodeFlatFileMsg(text)) return fast;
    return decodeFileMsgWithJsonReader(text);
}

std::optional<FileMsg> decodeFileMsgWithJsonReader(std::string_view text) {
    // Parsing without exceptions means bad JSON comes back as a discarded value instead of
    // throwing.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    FileMsg m;
    bool ok = true;
    auto str = [&](const char* key, std::string& out) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return;
        if (!it->is_string()) {
            ok = false;
            return;
        }
        out = it->get<std::string>();
    };
    auto num = [&](const char* key, int64_t& out) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return;
        // nlohmann also counts unsigned values as integers, so unsigned ones are split out and
        // kept only up to INT64_MAX; floats, strings and larger numbers fail the message.
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            out = it->get<int64_t>();
        } else if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX)) {
            out = int64_t(it->get<uint64_t>());
        } else {
            ok = false;
        }
    };
    str("type", m.type);
    str("id", m.id);
    str("req_id", m.reqId);
    str("path", m.path);
    str("dir", m.dir);
    str("name", m.name);
    str("new_name", m.newName);
    num("size", m.size);
    num("offset", m.offset);
    str("chunk", m.chunk);
    str("error", m.error);
    // One wrongly typed key rejects the whole message, not just that field.
    if (!ok) return std::nullopt;
    return m;
}

}  // namespace velkor
