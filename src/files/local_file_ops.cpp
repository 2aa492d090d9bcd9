/*
 * Serves the page's local file pane: each call performs one file-system operation from fs_ops and
 * answers it as one JSON text, errors included as an "error" field. Downloads and uploads run as
 * sessions: an open call stores a descriptor under a random ID in a process-wide table, chunk
 * calls look the handle up and advance its offset, and a close call removes it. Handles are shared
 * pointers, so a chunk call holding one keeps its file open even if a close removes it from the
 * table meanwhile.
 */
#include "files/local_file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/strings.h"
#include "files/file_msg.h"
#include "files/fs_ops.h"
#include "files/path_rules.h"
#include "files/posix_file.h"

namespace velkor {
namespace {

using json = nlohmann::json;  // keys sorted alphabetically
using ojson = nlohmann::ordered_json;

// Open download session; size is the file size at open and offset counts the bytes handed out so
// far.
struct ReadHandle {
    std::string id, path, name;
    UniqueFd file;
    int64_t size = 0, offset = 0;
};

// Open upload session; offset counts the bytes written so far.
struct WriteHandle {
    std::string id, path;
    UniqueFd file;
    int64_t offset = 0;
};

// Two maps from handle ID to session under one mutex; lookups answer null for an unknown ID.
class LocalHandles {
public:
    std::shared_ptr<ReadHandle> read(const std::string& id) {
        std::lock_guard lk(mu_);
        auto it = reads_.find(id);
        return it == reads_.end() ? nullptr : it->second;
    }
    std::shared_ptr<WriteHandle> write(const std::string& id) {
        std::lock_guard lk(mu_);
        auto it = writes_.find(id);
        return it == writes_.end() ? nullptr : it->second;
    }
    // A second handle with the same ID replaces the first in the map.
    void add(std::shared_ptr<ReadHandle> h) {
        std::lock_guard lk(mu_);
        reads_[h->id] = std::move(h);
    }
    void add(std::shared_ptr<WriteHandle> h) {
        std::lock_guard lk(mu_);
        writes_[h->id] = std::move(h);
    }
    std::shared_ptr<ReadHandle> takeRead(const std::string& id) {
        std::lock_guard lk(mu_);
        return take(reads_, id);
    }
    std::shared_ptr<WriteHandle> takeWrite(const std::string& id) {
        std::lock_guard lk(mu_);
        return take(writes_, id);
    }

private:
    // Moves the handle out and erases the entry, so a second close of the same ID finds nothing.
    template <class Map>
    static typename Map::mapped_type take(Map& m, const std::string& id) {
        auto it = m.find(id);
        if (it == m.end()) return nullptr;
        auto h = std::move(it->second);
        m.erase(it);
        return h;
    }
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<ReadHandle>> reads_;
    std::map<std::string, std::shared_ptr<WriteHandle>> writes_;
};

// Created on first use; a function-local static is initialised thread-safely in C++11 and later.
LocalHandles& handles() {
    static LocalHandles h;
    return h;
}

// Compact output; invalid UTF-8, as in some file names, is replaced instead of making dump throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
// ordered_json keeps insertion order, so listings and properties start with "path".
std::string dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }
std::string errorJson(std::string_view text) { return dump(json{{"error", text}}); }

// Handle IDs come from the secure random source; a failure of that source is reported.
Result<std::string> newHandleId() { return randomHex(8); }

}  // namespace

std::string File_list(std::string_view path) {
    // A failed listing still carries the path and an empty entries array next to the error.
    ListResult r = listDir(path);
    ojson j;
    j["path"] = r.path;
    j["entries"] = ojson::array();
    for (const auto& e : r.entries) j["entries"].push_back(fileEntryJson(e));
    if (!r.error.empty()) j["error"] = r.error;
    return dump(j);
}

std::string File_stat(std::string_view path, std::stop_token stop) {
    StatResult r = statPath(path, stop);
    ojson j;
    j["path"] = r.path;
    if (r.stat) j["stat"] = fileStatsJson(*r.stat);
    if (!r.error.empty()) j["error"] = r.error;
    return dump(j);
}

std::string File_mkdir(std::string_view path) {
    auto made = mkdirPath(path);
    if (!made) return errorJson(made.error().text());
    return dump(json{{"ok", "true"}, {"path", *made}});
}

std::string File_delete(std::string_view path, std::stop_token stop) {
    Status s = deletePath(path, stop);
    if (!s) return errorJson(s.error().text());
    return dump(json{{"ok", true}});
}

std::string File_rename(std::string_view path, std::string_view newName) {
    auto renamed = renamePath(path, newName);
    if (!renamed) return errorJson(renamed.error().text());
    return dump(json{{"ok", "true"}, {"path", *renamed}});
}

std::string File_read_open(std::string_view path) {
    std::string norm = normalizeFsPath(path);
    if (norm.empty()) return errorJson("empty path");
    auto file = openForRead(norm);
    if (!file) return errorJson(file.error().text());
    // The type checks run on the opened descriptor, so they concern the same file that later reads
    // use.
    auto st = statFd(file->get(), norm);
    if (!st) return errorJson(st.error().text());
    if (S_ISDIR(st->st_mode)) return errorJson("path is directory");
    // A FIFO or device could block a read forever or never end.
    if (!S_ISREG(st->st_mode)) return errorJson("not a file");
    auto id = newHandleId();
    if (!id) return errorJson(id.error().text());
    auto h = std::make_shared<ReadHandle>();
    h->id = *id;
    h->path = norm;
    h->name = posixBaseName(norm);
    h->file = std::move(*file);
    h->size = st->st_size;
    handles().add(h);
    return dump(json{{"id", h->id}, {"name", h->name}, {"path", h->path}, {"size", h->size}});
}

std::string File_read_chunk(std::string_view idArg, int64_t maxSize) {
    std::string id = trim(idArg);
    auto h = handles().read(id);
    // An unknown ID answers done, so the reader stops instead of asking again.
    if (!h) return dump(json{{"done", true}, {"error", "handle not found"}, {"id", id}, {"offset", 0}});
    // For example 0 asks for 65536 bytes, and 20 MiB is cut to 16 MiB.
    if (maxSize <= 0) maxSize = kLocalReadDefaultBytes;
    if (maxSize > kLocalReadMaxBytes) maxSize = kLocalReadMaxBytes;
    std::string buf(size_t(maxSize), '\0');
    ReadOutcome r = readFull(h->file.get(), h->path, buf.data(), buf.size());
    // The offset advances even when the read failed partway, by the bytes read before the failure.
    h->offset += int64_t(r.read);
    // done is set at end of file or on error; the handle stays open until File_read_close.
    json j{{"done", r.eof || !r.status}, {"id", id}, {"offset", h->offset}};
    if (!r.status) {
        j["error"] = r.status.error().text();  // the bytes read before the failure are dropped
    } else if (r.read > 0) {
        j["data"] = base64Encode(std::string_view(buf.data(), r.read));
    }
    return dump(j);
}

std::string File_read_close(std::string_view id) {
    handles().takeRead(trim(id));  // the file closes with the last reference
    return dump(json{{"ok", true}});
}

std::string File_write_open(std::string_view path) {
    std::string norm = normalizeFsPath(path);
    if (norm.empty()) return errorJson("empty path");
    // Missing parent folders are created first, so an upload into a new subfolder works.
    if (auto made = mkdirPath(posixParent(norm)); !made) return errorJson(made.error().text());
    auto file = createForWrite(norm);
    if (!file) return errorJson(file.error().text());
    auto id = newHandleId();
    if (!id) return errorJson(id.error().text());
    auto h = std::make_shared<WriteHandle>();
    h->id = *id;
    h->path = norm;
    h->file = std::move(*file);
    handles().add(h);
    return dump(json{{"id", h->id}, {"path", h->path}});
}

std::string File_write_chunk(std::string_view idArg, std::string_view base64Data) {
    std::string id = trim(idArg);
    // A blank chunk answers zero bytes before any handle lookup, so it succeeds even for an
    // unknown ID.
    if (trim(base64Data).empty()) return dump(json{{"bytes", 0}, {"id", id}});
    // Data is decoded before the handle is looked up, so bad base64 is reported whatever the ID.
    auto bytes = base64Decode(base64Data);
    if (!bytes) return dump(json{{"bytes", 0}, {"error", bytes.error().text()}, {"id", id}});
    auto h = handles().write(id);
    if (!h) return dump(json{{"bytes", 0}, {"error", "handle not found"}, {"id", id}});
    WriteOutcome w = writeAll(h->file.get(), h->path, *bytes);
    h->offset += int64_t(w.written);
    json j{{"bytes", w.written}, {"id", id}};
    if (!w.status) j["error"] = w.status.error().text();
    return dump(j);
}

std::string File_write_close(std::string_view id, bool cancel) {
    // The descriptor is closed before the unlink; with cancel the partial upload is deleted. An
    // unknown ID still answers ok.
    if (auto h = handles().takeWrite(trim(id))) {
        h->file.reset();
        if (cancel) ::unlink(h->path.c_str());
    }
    return dump(json{{"ok", true}});
}

}  // namespace velkor
