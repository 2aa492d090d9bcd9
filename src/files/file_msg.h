#pragma once
// Records of the "file" channel and the listing records shared with the local file operations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkor {

struct FileEntry {
    std::string name;
    std::string path;
    bool isDir = false;
    int64_t size = 0;
    std::string modTime;  // RFC 3339 local, whole seconds; empty when unknown
};

struct FileStats {
    std::string name;
    std::string path;
    bool isDir = false;
    int64_t size = 0;  // a folder: total size of all files below it
    std::string modTime, created, accessed;
    int64_t fileCount = 0;  // folders only, at any depth
    int64_t dirCount = 0;   // folders only, at any depth, itself not counted
};

// One message of the "file" channel, in both directions.
struct FileMsg {
    std::string type, id, reqId, path, dir, name, newName;
    int64_t size = 0, offset = 0;
    std::string chunk;  // standard Base64
    std::string error;
    std::vector<FileEntry> entries;
    std::optional<FileStats> stat;
};

// Keys in the fixed order; size and mod_time left out when zero or empty.
nlohmann::ordered_json fileEntryJson(const FileEntry& e);
// fileEntry's keys, then created, accessed, file_count, dir_count; zero or empty values left out.
nlohmann::ordered_json fileStatsJson(const FileStats& s);
// Keys in the fixed order, everything but `type` left out when empty or zero.
std::string encodeFileMsg(const FileMsg& m);
// A JSON object whose known keys have the right types (null counts as absent; unknown keys are
// ignored; `entries` and `stat` are not read back). Anything else gives nothing.
std::optional<FileMsg> decodeFileMsg(std::string_view text);

}  // namespace velkor
