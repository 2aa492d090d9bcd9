#include "viewer/recording_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/fs.h"
#include "core/strings.h"
#include "files/posix_file.h"
#include "viewer/recording_names.h"
#include "viewer/webm_tail.h"

namespace velkor {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

constexpr int kMaxNumberedNames = 999;
constexpr const char* kSidecarExts[] = {".json", ".jpg"};

std::string dumpJSON(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }
std::string errorJSON(const std::string& text) { return dumpJSON(ojson{{"error", text}}); }
std::string errorJSON(const Error& e) { return errorJSON(e.text()); }
std::string okJSON() { return dumpJSON(ojson{{"ok", true}}); }

// Creates the folder and its missing parents (0755 before the umask).
Status ensureFolder(const fs::path& dir) {
    fs::path built;
    for (const auto& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return pathError("mkdir", built.string(), errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return pathError("stat", dir.string(), errno);
    if (!S_ISDIR(st.st_mode)) return Error("mkdir " + dir.string() + ": not a directory");
    return {};
}

struct createdFile {
    std::string name;
    fs::path path;
    UniqueFd fd;
};

// The first free name of stem + ext, stem + "_1" + ext ... stem + "_999" + ext, created
// exclusively (0644 before the umask), so an existing file is never overwritten.
Result<createdFile> createFreeFile(const fs::path& dir, const std::string& stem, const std::string& ext) {
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        std::string name = n == 0 ? stem + ext : numberedName(stem, n, ext);
        fs::path path = dir / name;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd.valid()) return createdFile{name, path, std::move(fd)};
        if (errno != EEXIST) return pathError("create", path.string(), errno);
    }
    return Error("create " + (dir / (stem + ext)).string() + ": no free name up to _" + std::to_string(kMaxNumberedNames));
}

std::tm localTm(SystemTime t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

void removeQuietly(const fs::path& p) { ::unlink(p.c_str()); }

fs::path sidecarPath(const fs::path& recording, const char* ext) {
    return recording.parent_path() / (sidecarBase(recording.filename().string()) + ext);
}

void removeSidecars(const fs::path& recording) {
    for (const char* ext : kSidecarExts) removeQuietly(sidecarPath(recording, ext));
}

// rename without replacing: "target exists" when the new name is taken.
Status renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return Error("target exists");
    if (errno != EINVAL && errno != ENOSYS) return pathError("rename", from.string(), errno);
    // A file system without the exclusive form: check, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return Error("target exists");
    if (::rename(from.c_str(), to.c_str()) != 0) return pathError("rename", from.string(), errno);
    return {};
}

// What an unfinished recording keeps: a WebM up to its last whole element when it holds a
// block; anything else up to the end of the last whole delivery.
uint64_t keptLength(const fs::path& path, uint64_t size, uint64_t completeSize) {
    auto fd = openForRead(path.string());
    if (fd.ok()) {
        const int raw = fd->get();
        const ReadAt read = [raw](uint64_t offset, size_t n) {
            std::string buf(n, '\0');
            ssize_t got = ::pread(raw, buf.data(), n, static_cast<off_t>(offset));
            buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
            return buf;
        };
        if (webmCut cut = wholeWebmLength(read, size); cut.webm) return cut.blocks > 0 ? cut.length : 0;
    }
    return completeSize;
}

bool isString(const nlohmann::json& j, const char* key) { return !j.contains(key) || j[key].is_string(); }

}  // namespace

std::string encodeRecordingMeta(const recordingMeta& m) {
    ojson j;
    j["sid"] = m.sid;
    j["peer_id"] = m.peer_id;
    if (!m.mime.empty()) j["mime"] = m.mime;
    if (!m.created_at.empty()) j["created_at"] = m.created_at;
    return dumpJSON(j);
}

Result<recordingMeta> parseRecordingMeta(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Error("parse recording info: not a JSON object");
    for (const char* key : {"sid", "peer_id", "mime", "created_at"}) {
        if (!isString(j, key)) return Error(std::string("parse recording info: ") + key + " is not a string");
    }
    recordingMeta m;
    m.sid = j.value("sid", "");
    m.peer_id = j.value("peer_id", "");
    m.mime = j.value("mime", "");
    m.created_at = j.value("created_at", "");
    return m;
}

std::string encodeRecordingsList(const recordingsList& list) {
    ojson items = ojson::array();
    for (const auto& it : list.items) {
        ojson j;
        j["name"] = it.name;
        j["size"] = it.size;
        j["mod_time"] = it.mod_time;
        if (!it.created_at.empty()) j["created_at"] = it.created_at;
        if (!it.sid.empty()) j["sid"] = it.sid;
        if (!it.peer_id.empty()) j["peer_id"] = it.peer_id;
        if (!it.preview.empty()) j["preview"] = it.preview;
        items.push_back(std::move(j));
    }
    ojson out;
    out["dir"] = list.dir;
    out["items"] = std::move(items);
    return dumpJSON(out);
}

// One open recording. `mu` serialises its writes with finish and cancel; `open` turns false
// once either ran, so a call that found it just before sees it gone.
struct RecordingStore::recordingSession {
    std::string ID;
    std::string Name;
    fs::path Path;
    UniqueFd file;
    SystemTime StartedAt;
    recordingMeta Meta;
    std::mutex mu;
    bool open = true;
    uint64_t size = 0;
    uint64_t completeSize = 0;  // bytes up to the end of the last whole recorder delivery

    std::string reply() const { return dumpJSON(ojson{{"id", ID}, {"name", Name}, {"path", Path.string()}}); }
};

RecordingStore::RecordingStore(recordingFolders folders, Clock now)
    : folders_(std::move(folders)), now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {}

RecordingStore::~RecordingStore() { closeAll(); }

size_t RecordingStore::openCount() const {
    std::lock_guard lock(mu_);
    return open_.size();
}

std::shared_ptr<RecordingStore::recordingSession> RecordingStore::find(const std::string& rawId, Error& err) const {
    const std::string id = trim(rawId);
    if (id.empty()) {
        err = Error("empty id");
        return nullptr;
    }
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    if (it == open_.end()) {
        err = Error("recording not found");
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<RecordingStore::recordingSession> RecordingStore::take(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    if (it == open_.end()) return nullptr;
    auto rec = it->second;
    open_.erase(it);
    return rec;
}

std::string RecordingStore::Recording_start(const std::string& metaJSON) {
    recordingMeta meta;
    if (!trim(metaJSON).empty()) {
        auto parsed = parseRecordingMeta(metaJSON);
        if (!parsed) return errorJSON(parsed.error());
        meta = *parsed;
    }
    if (auto st = ensureFolder(folders_.recordings); !st) return errorJSON(st.error());
    const SystemTime started = now_();
    meta.created_at = rfc3339Local(started);
    const std::string first = recordingFileName(localTm(started), meta.peer_id);
    auto created = createFreeFile(folders_.recordings, sidecarBase(first), ".webm");
    if (!created) return errorJSON(created.error());

    auto rec = std::make_shared<recordingSession>();
    rec->Name = created->name;
    rec->Path = created->path;
    rec->file = std::move(created->fd);
    rec->StartedAt = started;
    rec->Meta = meta;
    if (auto st = writeFileAtomic(sidecarPath(rec->Path, ".json"), encodeRecordingMeta(meta), 0644); !st) {
        rec->file.reset();
        removeQuietly(rec->Path);
        return errorJSON(st.error());
    }
    auto id = randomHex(8);
    if (!id) {
        rec->file.reset();
        removeQuietly(rec->Path);
        removeSidecars(rec->Path);
        return errorJSON(wrap("recording id", id.error()));
    }
    rec->ID = *id;
    {
        std::lock_guard lock(mu_);
        open_[rec->ID] = rec;
    }
    return rec->reply();
}

std::string RecordingStore::Recording_append(const std::string& id, const std::string& chunk) {
    Error err;
    auto rec = find(id, err);
    if (!rec) return errorJSON(err);
    if (chunk.empty()) return okJSON();
    auto bytes = base64Decode(chunk);
    if (!bytes) return errorJSON(bytes.error());
    std::lock_guard lock(rec->mu);
    if (!rec->open) return errorJSON("recording not found");
    auto w = writeAll(rec->file.get(), rec->Path.string(), *bytes);
    rec->size += w.written;
    if (!w.status) return errorJSON(w.status.error());
    if (bytes->size() < kRecordingPieceBytes) rec->completeSize = rec->size;
    return okJSON();
}

std::string RecordingStore::Recording_preview(const std::string& id, const std::string& jpeg) {
    Error err;
    auto rec = find(id, err);
    if (!rec) return errorJSON(err);
    const std::string data = trim(jpeg);
    if (data.empty()) return okJSON();
    auto bytes = base64Decode(data);
    if (!bytes) return errorJSON(bytes.error());
    std::lock_guard lock(rec->mu);
    if (!rec->open) return errorJSON("recording not found");
    if (auto st = writeFileAtomic(sidecarPath(rec->Path, ".jpg"), *bytes, 0644); !st) return errorJSON(st.error());
    return okJSON();
}

std::string RecordingStore::Recording_finish(const std::string& id) {
    Error err;
    auto rec = find(id, err);
    if (!rec) return errorJSON(err);
    std::lock_guard lock(rec->mu);
    if (!rec->open) return errorJSON("recording not found");
    Status synced;
    if (::fsync(rec->file.get()) != 0) synced = pathError("sync", rec->Path.string(), errno);
    rec->file.reset();
    rec->open = false;
    take(rec->ID);
    if (!synced) return errorJSON(synced.error());
    return rec->reply();
}

std::string RecordingStore::Recording_cancel(const std::string& id) {
    Error err;
    auto rec = find(id, err);
    if (!rec) return errorJSON(err);
    std::lock_guard lock(rec->mu);
    if (!rec->open) return errorJSON("recording not found");
    rec->file.reset();
    rec->open = false;
    take(rec->ID);
    removeQuietly(rec->Path);
    removeSidecars(rec->Path);
    return okJSON();
}

std::vector<std::string> RecordingStore::closeAll() {
    std::map<std::string, std::shared_ptr<recordingSession>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(open_);
    }
    std::vector<std::string> lines;
    for (auto& [id, rec] : all) {
        std::lock_guard lock(rec->mu);
        if (!rec->open) continue;
        rec->open = false;
        const uint64_t keep = keptLength(rec->Path, rec->size, rec->completeSize);
        if (keep == 0) {
            rec->file.reset();
            removeQuietly(rec->Path);
            removeSidecars(rec->Path);
            lines.push_back("recording " + rec->Name + " removed: no whole part was written");
            continue;
        }
        std::string line = "recording " + rec->Name + " closed with " + std::to_string(keep) + " bytes";
        if (::ftruncate(rec->file.get(), static_cast<off_t>(keep)) != 0 || ::fsync(rec->file.get()) != 0) {
            line += " (" + pathError("truncate", rec->Path.string(), errno).text() + ")";
        }
        rec->file.reset();
        lines.push_back(line);
    }
    return lines;
}

Result<recordingsList> RecordingStore::list() {
    if (auto st = ensureFolder(folders_.recordings); !st) return st.error();
    recordingsList out;
    out.dir = folders_.recordings.string();
    std::error_code ec;
    fs::directory_iterator it(folders_.recordings, ec);
    if (ec) return Error("read " + out.dir + ": " + ec.message());
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (toLower(lastExtension(name)) != ".webm") continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        recordingItem item;
        item.name = name;
        item.size = static_cast<uint64_t>(st.st_size);
        item.mod_time = rfc3339Local(std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec));
        if (auto text = readFile(sidecarPath(entry.path(), ".json")); text.ok()) {
            if (auto meta = parseRecordingMeta(*text); meta.ok()) {
                item.created_at = meta->created_at;
                item.sid = meta->sid;
                item.peer_id = meta->peer_id;
            }
        }
        if (auto jpeg = readFile(sidecarPath(entry.path(), ".jpg")); jpeg.ok() && !jpeg->empty()) {
            item.preview = "data:image/jpeg;base64," + base64Encode(*jpeg);
        }
        out.items.push_back(std::move(item));
    }
    std::sort(out.items.begin(), out.items.end(), [](const recordingItem& a, const recordingItem& b) {
        return a.mod_time != b.mod_time ? a.mod_time > b.mod_time : a.name < b.name;
    });
    return out;
}

bool RecordingStore::isOpenName(const std::string& name) const {
    std::lock_guard lk(mu_);
    for (const auto& [id, rec] : open_) {
        if (rec->Name == name) return true;
    }
    return false;
}

std::string RecordingStore::Recordings_list() {
    auto l = list();
    return l ? encodeRecordingsList(*l) : errorJSON(l.error());
}

std::string RecordingStore::Recordings_delete(const std::string& rawName) {
    if (auto st = ensureFolder(folders_.recordings); !st) return errorJSON(st.error());
    const std::string name = trim(rawName);
    if (auto st = checkPlainName(name); !st) return errorJSON(st.error());
    // Deleting the file under an open recording would let its finish report a file that is gone.
    if (isOpenName(name)) return errorJSON("recording in progress");
    const fs::path path = folders_.recordings / name;
    removeSidecars(path);
    if (::unlink(path.c_str()) != 0) return errorJSON(pathError("remove", path.string(), errno));
    return okJSON();
}

std::string RecordingStore::Recordings_rename(const std::string& rawOld, const std::string& rawNew) {
    if (auto st = ensureFolder(folders_.recordings); !st) return errorJSON(st.error());
    const std::string oldName = trim(rawOld);
    if (oldName.empty()) return errorJSON("empty name");
    const std::string newName = webmName(cleanTypedName(rawNew));
    if (newName.empty()) return errorJSON("invalid name");
    for (const auto& n : {oldName, newName}) {
        if (auto st = checkPlainName(n); !st) return errorJSON(st.error());
    }
    // An open recording keeps writing its previews and answers its finish under the old name.
    if (isOpenName(oldName)) return errorJSON("recording in progress");
    const fs::path from = folders_.recordings / oldName;
    const fs::path to = folders_.recordings / newName;
    if (auto st = renameNoReplace(from, to); !st) return errorJSON(st.error());
    for (const char* ext : kSidecarExts) {
        const fs::path side = sidecarPath(from, ext);
        struct stat st {};
        if (::lstat(side.c_str(), &st) == 0) ::rename(side.c_str(), sidecarPath(to, ext).c_str());
    }
    return okJSON();
}

std::string RecordingStore::Screenshot_save(const std::string& raw) {
    const std::string image = trim(raw);
    if (image.empty()) return errorJSON("empty image");
    const imageArgument arg = splitImageArgument(image);
    if (arg.data.empty()) return errorJSON("empty image data");
    auto bytes = base64Decode(arg.data);
    if (!bytes) return errorJSON(bytes.error());
    if (auto st = ensureFolder(folders_.screenshots); !st) return errorJSON(st.error());
    auto created = createFreeFile(folders_.screenshots, "velkor_" + fileTimestamp(localTm(now_())),
                                  screenshotExtension(arg.mime));
    if (!created) return errorJSON(created.error());
    auto w = writeAll(created->fd.get(), created->path.string(), *bytes);
    created->fd.reset();
    if (!w.status) {
        removeQuietly(created->path);
        return errorJSON(w.status.error());
    }
    return dumpJSON(ojson{{"ok", true}, {"name", created->name}, {"path", created->path.string()}});
}

}  // namespace velkor
