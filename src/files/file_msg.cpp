#include "files/file_msg.h"

namespace velkor {

using ojson = nlohmann::ordered_json;

ojson fileEntryJson(const FileEntry& e) {
    ojson j;
    j["name"] = e.name;
    j["path"] = e.path;
    j["is_dir"] = e.isDir;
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

std::string encodeFileMsg(const FileMsg& m) {
    ojson j;
    j["type"] = m.type;
    auto str = [&](const char* key, const std::string& v) {
        if (!v.empty()) j[key] = v;
    };
    str("id", m.id);
    str("req_id", m.reqId);
    str("path", m.path);
    str("dir", m.dir);
    str("name", m.name);
    str("new_name", m.newName);
    if (m.size != 0) j["size"] = m.size;
    if (m.offset != 0) j["offset"] = m.offset;
    str("chunk", m.chunk);
    str("error", m.error);
    if (!m.entries.empty()) {
        ojson list = ojson::array();
        for (const auto& e : m.entries) list.push_back(fileEntryJson(e));
        j["entries"] = std::move(list);
    }
    if (m.stat) j["stat"] = fileStatsJson(*m.stat);
    // Names from the disk need not be valid UTF-8: replace bad bytes instead of failing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<FileMsg> decodeFileMsg(std::string_view text) {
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
    if (!ok) return std::nullopt;
    return m;
}

}  // namespace velkor
