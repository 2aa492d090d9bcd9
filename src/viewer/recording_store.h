#pragma once
// The operator's recordings and screenshots on this machine. The page records with its own
// MediaRecorder and streams the encoded bytes here; the store owns the two folders, the file
// names, the sidecars next to each recording ("B.json" metadata, "B.jpg" preview) and the list,
// rename and delete of the recordings tab. Every name that comes from the page is checked to be
// a plain file name of the folder before it reaches the file system.
//
// Lifecycle of a recording: start -> append* / preview* -> finish | cancel. Only an open
// recording takes chunks and previews. closeAll() ends the ones still open when the application
// quits: a WebM is cut at the end of its last whole element (webm_tail.h), which plays; other
// data at the end of the last whole recorder delivery (the page cuts a delivery into 64 KiB
// pieces, so a shorter piece ends one). One with nothing whole is removed with its sidecars.
//
// A recording still being written cannot be renamed or deleted ("recording in progress").
//
// The bridge functions answer JSON text: their result or {"error": text}. Any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace velkor {

// The sidecar record "B.json".
struct recordingMeta {
    std::string sid;
    std::string peer_id;
    std::string mime;        // omitted when empty
    std::string created_at;  // RFC 3339, omitted when empty
};
std::string encodeRecordingMeta(const recordingMeta& m);
Result<recordingMeta> parseRecordingMeta(const std::string& json);

struct recordingItem {
    std::string name;
    uint64_t size = 0;
    std::string mod_time;
    std::string created_at;
    std::string sid;
    std::string peer_id;
    std::string preview;  // "data:image/jpeg;base64,..."
};
struct recordingsList {
    std::string dir;
    std::vector<recordingItem> items;  // newest mod_time first
};
std::string encodeRecordingsList(const recordingsList& list);

struct recordingFolders {
    std::filesystem::path recordings;
    std::filesystem::path screenshots;
};

// The raw size of the pieces the page cuts a recorder delivery into.
inline constexpr size_t kRecordingPieceBytes = 65536;

class RecordingStore {
public:
    using Clock = std::function<SystemTime()>;
    explicit RecordingStore(recordingFolders folders, Clock now = {});
    ~RecordingStore();
    RecordingStore(const RecordingStore&) = delete;
    RecordingStore& operator=(const RecordingStore&) = delete;

    std::string Recording_start(const std::string& metaJSON);
    std::string Recording_append(const std::string& id, const std::string& base64Chunk);
    std::string Recording_preview(const std::string& id, const std::string& base64Jpeg);
    std::string Recording_finish(const std::string& id);
    std::string Recording_cancel(const std::string& id);
    std::string Recordings_list();
    std::string Recordings_delete(const std::string& name);
    std::string Recordings_rename(const std::string& oldName, const std::string& newName);
    std::string Screenshot_save(const std::string& image);

    // Ends every open recording as described above; answers one line per recording for the log.
    std::vector<std::string> closeAll();
    size_t openCount() const;
    const recordingFolders& folders() const { return folders_; }

private:
    struct recordingSession;
    std::shared_ptr<recordingSession> find(const std::string& id, Error& err) const;
    std::shared_ptr<recordingSession> take(const std::string& id);
    Result<recordingsList> list();
    bool isOpenName(const std::string& name) const;

    recordingFolders folders_;
    Clock now_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<recordingSession>> open_;
};

}  // namespace velkor
