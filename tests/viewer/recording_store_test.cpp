// The recording store on a private folder with a fixed clock: start/append/preview/finish and
// cancel, the sidecars, the list, rename and delete (names from the page never leave the
// folder), screenshots, and what closeAll leaves of recordings the page did not finish.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "viewer/recording_store.h"

using namespace velkor;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// 2026-03-07 09:05:02 UTC; the tests run with TZ=UTC.
const SystemTime kAt = std::chrono::system_clock::from_time_t(1772874302);

// Tests RecordingStore on folders inside a temporary home, with a clock the test controls. SetUp
// fixes the time zone and builds the store with the recordings and screenshots folders and a
// lambda that returns the fixture's now, so a test moves time by changing now. Recording_start
// answers a JSON object whose id is then passed to append, preview, finish and cancel; the helpers
// parse these answers and base64-encode appended bytes. names lists a folder sorted, so checks do
// not depend on directory order.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        // tzset must follow the change of TZ, otherwise the C library may keep using the old zone
        // for the names and created_at stamps.
        env.set("TZ", "UTC");
        ::tzset();
        folders = {tmp.path() / "home" / "Videos" / "Velkor", tmp.path() / "home" / "Pictures" / "Velkor"};
        // The clock captures this, so the store must not outlive the fixture; declared last, it is
        // destroyed first.
        store = std::make_unique<RecordingStore>(folders, [this] { return now; });
    }
    fs::path rec(const std::string& name) const { return folders.recordings / name; }
    static json parse(const std::string& s) { return json::parse(s); }
    json start(const std::string& meta = R"({"sid":"s-1","peer_id":"123456","mime":"video/webm"})") {
        return parse(store->Recording_start(meta));
    }
    static std::string bytes(size_t n, char c) { return std::string(n, c); }
    void append(const std::string& id, const std::string& raw) {
        EXPECT_EQ(store->Recording_append(id, base64Encode(raw)), R"({"ok":true})");
    }
    // A missing file reads as "<missing>", so a comparison fails with a readable value instead of
    // aborting.
    std::string read(const fs::path& p) { return readFile(p).valueOr("<missing>"); }
    void touch(const fs::path& p, const std::string& text, std::time_t mtime = 0) {
        // The optional mtime sets both access and modification time, which fixes where the file
        // lands in the list order.
        ASSERT_TRUE(writeFileAtomic(p, text, 0644).ok());
        if (mtime) {
            struct utimbuf t{mtime, mtime};
            ::utime(p.c_str(), &t);
        }
    }
    std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    velkor::testing::ScopedEnv env;
    test::TempDir tmp;
    recordingFolders folders;
    SystemTime now = kAt;
    std::unique_ptr<RecordingStore> store;
};

}  // namespace

TEST_F(Store, StartWritesFileAndSidecarAndNumbersTheSecondOfTheSameSecond) {
    json a = start();
    ASSERT_TRUE(a.contains("id")) << a;
    EXPECT_EQ(a["name"], "velkor_20260307_090502_123456.webm");
    EXPECT_EQ(a["path"], rec("velkor_20260307_090502_123456.webm").string());
    EXPECT_EQ(a["id"].get<std::string>().size(), 16u);
    EXPECT_EQ(a["id"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    // The sidecar is the start metadata in its given key order, with created_at added from the
    // fixed clock.
    EXPECT_EQ(read(rec("velkor_20260307_090502_123456.json")),
              R"({"sid":"s-1","peer_id":"123456","mime":"video/webm","created_at":"2026-03-07T09:05:02Z"})");
    struct stat st {};
    ASSERT_EQ(::stat(folders.recordings.c_str(), &st), 0);
    // Group and other write bits are ignored so the check holds under a usual umask; the remaining
    // bits must match 0755.
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);

    json b = start();
    // A second start in the same second for the same peer gets the numbered _1 name instead of
    // overwriting.
    EXPECT_EQ(b["name"], "velkor_20260307_090502_123456_1.webm");
    EXPECT_NE(a["id"], b["id"]);
    json c = start(R"({"sid":"s-2","peer_id":""})");
    // An empty peer_id leaves only the time in the name, and the sidecar keeps just the fields
    // that were given.
    EXPECT_EQ(c["name"], "velkor_20260307_090502.webm");
    EXPECT_EQ(read(rec("velkor_20260307_090502.json")), R"({"sid":"s-2","peer_id":"","created_at":"2026-03-07T09:05:02Z"})");
    // All three stay open until they are finished or cancelled.
    EXPECT_EQ(store->openCount(), 3u);
}

TEST_F(Store, StartRefusesBadInfoAndLeavesNoFileWhenTheSidecarFails) {
    // Malformed JSON, a non-object, a non-string sid and a null peer_id are all refused before
    // anything is made, so the folder does not exist afterwards.
    for (const char* bad : {"{", "[1]", R"({"sid":5})", R"({"peer_id":null})"}) {
        EXPECT_TRUE(start(bad).contains("error")) << bad;
    }
    EXPECT_FALSE(fs::exists(folders.recordings));
    // A folder where the sidecar goes: the start fails and no recording file stays.
    fs::create_directories(rec("velkor_20260307_090502_123456.json"));
    json r = start();
    ASSERT_TRUE(r.contains("error")) << r;
    EXPECT_FALSE(fs::exists(rec("velkor_20260307_090502_123456.webm")));
    // The failed start is not counted as open.
    EXPECT_EQ(store->openCount(), 0u);
}

TEST_F(Store, AppendPreviewFinish) {
    json a = start();
    const std::string id = a["id"];
    // The id is trimmed on each call.
    append("  " + id + " ", "head");
    // An empty piece is accepted and adds nothing.
    EXPECT_EQ(store->Recording_append(id, ""), R"({"ok":true})");
    append(id, "-tail");
    // The preview payload is trimmed, including the newline, before it is decoded.
    EXPECT_EQ(store->Recording_preview(id, "  " + base64Encode(std::string("\xff\xd8jpeg", 6)) + "\n"), R"({"ok":true})");
    // A blank preview is accepted and keeps the earlier image, as the .jpg check below shows.
    EXPECT_EQ(store->Recording_preview(id, "  "), R"({"ok":true})");
    // Text that is not base64 is refused, and the file keeps only what was appended before.
    EXPECT_NE(store->Recording_append(id, "not base64!").find("error"), std::string::npos);
    // Finish answers the same id, name and path that start gave.
    EXPECT_EQ(parse(store->Recording_finish(id)), a);
    EXPECT_EQ(read(rec(a["name"])), "head-tail");
    // The preview is written as a .jpg next to the recording, with the same base name.
    EXPECT_EQ(read(rec("velkor_20260307_090502_123456.jpg")), std::string("\xff\xd8jpeg", 6));

    // Closed: nothing more is taken.
    for (const std::string& r : {store->Recording_append(id, base64Encode("x")), store->Recording_preview(id, "QQ=="),
                                 store->Recording_finish(id), store->Recording_cancel(id)}) {
        EXPECT_EQ(r, R"({"error":"recording not found"})");
    }
    // A blank id gets its own error, separate from an unknown one.
    EXPECT_EQ(store->Recording_append("  ", "QQ=="), R"({"error":"empty id"})");
    EXPECT_EQ(read(rec(a["name"])), "head-tail");
}

TEST_F(Store, CancelRemovesTheRecordingAndItsSidecars) {
    json a = start();
    append(a["id"], "data");
    ASSERT_EQ(store->Recording_preview(a["id"], "QQ=="), R"({"ok":true})");
    // Cancel removes the video along with its .json and .jpg, leaving the folder empty.
    EXPECT_EQ(store->Recording_cancel(a["id"]), R"({"ok":true})");
    EXPECT_TRUE(names(folders.recordings).empty());
    EXPECT_EQ(store->openCount(), 0u);
}

TEST_F(Store, ListNewestFirstWithOrWithoutSidecars) {
    // Before any start the folder does not exist yet, and the list is still an object with the dir
    // and no items.
    EXPECT_EQ(parse(store->Recordings_list()), json::parse(R"({"dir":")" + folders.recordings.string() + R"(","items":[]})"));
    json a = start();
    append(a["id"], "12345");
    ASSERT_EQ(store->Recording_preview(a["id"], "QUJD"), R"({"ok":true})");
    store->Recording_finish(a["id"]);
    ::utime(rec(a["name"]).c_str(), nullptr);
    touch(rec("old.WebM"), "xy", 1700000000);                 // no sidecar at all
    touch(rec("broken.webm"), "z", 1700000100);
    touch(rec("broken.json"), "{not json");
    touch(rec("broken.jpg"), "");                             // an empty preview is no preview
    touch(rec("notes.txt"), "t");
    // The sidecars, the .txt file and a directory with a .webm name are not listed; only files
    // with a .webm extension in any case count.
    fs::create_directories(rec("folder.webm"));

    json l = parse(store->Recordings_list());
    // The three items are the fresh recording, broken.webm and old.WebM, newest first.
    ASSERT_EQ(l["items"].size(), 3u) << l;
    const json& fresh = l["items"][0];
    EXPECT_EQ(fresh["name"], a["name"]);
    EXPECT_EQ(fresh["size"], 5);
    EXPECT_EQ(fresh["sid"], "s-1");
    EXPECT_EQ(fresh["peer_id"], "123456");
    EXPECT_EQ(fresh["created_at"], "2026-03-07T09:05:02Z");
    // The preview is the .jpg read back as a JPEG data URL.
    EXPECT_EQ(fresh["preview"], "data:image/jpeg;base64,QUJD");
    // An unreadable sidecar and an empty preview add nothing, so the item has only name, size and
    // mod_time, like a file with no sidecar.
    EXPECT_EQ(l["items"][1], json::parse(R"({"name":"broken.webm","size":1,"mod_time":"2023-11-14T22:15:00Z"})"));
    EXPECT_EQ(l["items"][2], json::parse(R"({"name":"old.WebM","size":2,"mod_time":"2023-11-14T22:13:20Z"})"));
}

TEST_F(Store, RenameMovesSidecarsAndRefusesTakenNames) {
    json a = start();
    store->Recording_preview(a["id"], "QQ==");
    store->Recording_finish(a["id"]);
    const std::string name = a["name"];

    // The old name is trimmed, the new name's lower-case extension is replaced by .webm, and the
    // .jpg and .json move with the video.
    EXPECT_EQ(store->Recordings_rename(" " + name + " ", "Встреча.mp4"), R"({"ok":true})");
    EXPECT_EQ(names(folders.recordings), (std::vector<std::string>{"Встреча.jpg", "Встреча.json", "Встреча.webm"}));
    // Only the last component of the new name is used, so the files stay in the folder; the
    // upper-case extension is kept and .webm is added.
    EXPECT_EQ(store->Recordings_rename("Встреча.webm", "../../outside/x.MP4"), R"({"ok":true})");
    EXPECT_EQ(names(folders.recordings), (std::vector<std::string>{"x.MP4.jpg", "x.MP4.json", "x.MP4.webm"}));

    touch(rec("taken.webm"), "other");
    // An existing target is refused and left untouched, and the source stays where it was.
    EXPECT_EQ(store->Recordings_rename("x.MP4.webm", "taken"), R"({"error":"target exists"})");
    EXPECT_EQ(read(rec("taken.webm")), "other");
    EXPECT_TRUE(fs::exists(rec("x.MP4.webm")));

    const struct {
        std::string oldName, newName, error;
    } refused[] = {
        {"", "a", "empty name"},
        {"x.MP4.webm", " .. ", "invalid name"},
        {"x.MP4.webm", "", "invalid name"},
        {"../x.webm", "a", "invalid name"},
        {"..", "a", "invalid name"},
        {"sub/x.webm", "a", "invalid name"},
    };
    // Only an empty old name reports empty name; an empty or dot-only new name reports invalid
    // name.
    for (const auto& c : refused) {
        EXPECT_EQ(parse(store->Recordings_rename(c.oldName, c.newName))["error"], c.error) << c.oldName << " -> " << c.newName;
    }
    // A plain name that does not exist gives an error mentioning no such file.
    EXPECT_NE(store->Recordings_rename("missing.webm", "b").find("no such file"), std::string::npos);
    // The renames with ../ in them wrote nothing next to the recordings folder.
    EXPECT_EQ(names(tmp.path() / "home" / "Videos"), (std::vector<std::string>{"Velkor"}));
}

TEST_F(Store, DeleteStaysInsideTheFolder) {
    json a = start();
    store->Recording_preview(a["id"], "QQ==");
    store->Recording_finish(a["id"]);
    touch(tmp.path() / "home" / "Videos" / "outside.webm", "keep");
    touch(tmp.path() / "home" / "Videos" / "outside.json", "keep");

    // Parent references, dot names, absolute paths and backslashes are refused before any file is
    // touched.
    for (const char* bad : {"../outside.webm", "..", ".", "/etc/passwd", "a\\b.webm"}) {
        EXPECT_EQ(store->Recordings_delete(bad), R"({"error":"invalid name"})") << bad;
    }
    // Blank text gives empty name, not invalid name.
    EXPECT_EQ(store->Recordings_delete("  "), R"({"error":"empty name"})");
    EXPECT_EQ(read(tmp.path() / "home" / "Videos" / "outside.webm"), "keep");
    EXPECT_EQ(read(tmp.path() / "home" / "Videos" / "outside.json"), "keep");

    // Deleting by the trimmed video name also removes its .jpg and .json.
    EXPECT_EQ(store->Recordings_delete(" " + a["name"].get<std::string>()), R"({"ok":true})");
    EXPECT_TRUE(names(folders.recordings).empty());
    // A missing file is an error, not a silent ok.
    json missing = parse(store->Recordings_delete("gone.webm"));
    EXPECT_NE(missing["error"].get<std::string>().find("no such file"), std::string::npos) << missing;
}

TEST_F(Store, AnOpenRecordingIsNeitherRenamedNorDeleted) {
    json a = start();
    const std::string name = a["name"];
    append(a["id"], "data");
    // While a recording is open its name cannot be deleted or renamed, but appends go on.
    EXPECT_EQ(store->Recordings_delete(" " + name), R"({"error":"recording in progress"})");
    EXPECT_EQ(store->Recordings_rename(name, "other"), R"({"error":"recording in progress"})");
    append(a["id"], "-more");
    EXPECT_EQ(parse(store->Recording_finish(a["id"])), a);
    EXPECT_EQ(read(rec(name)), "data-more");

    // Finished, it is an ordinary file again.
    EXPECT_EQ(store->Recordings_rename(name, "other"), R"({"ok":true})");
    // The rename produced other.webm, so that is the name to delete.
    EXPECT_EQ(store->Recordings_delete("other.webm"), R"({"ok":true})");
}

TEST_F(Store, Screenshots) {
    // The data URL's MIME picks .jpg, and blanks around it are accepted.
    json j = parse(store->Screenshot_save(" data:image/jpeg;base64," + base64Encode("JPEGDATA") + " "));
    EXPECT_EQ(j, json::parse(R"({"ok":true,"name":"velkor_20260307_090502.jpg","path":")" +
                             (folders.screenshots / "velkor_20260307_090502.jpg").string() + "\"}"));
    EXPECT_EQ(read(folders.screenshots / "velkor_20260307_090502.jpg"), "JPEGDATA");
    // Plain base64 with no data: prefix is saved as .png.
    EXPECT_EQ(parse(store->Screenshot_save(base64Encode("P1")))["name"], "velkor_20260307_090502.png");
    // In the same second with the name already taken, the numbered _1 name is used.
    EXPECT_EQ(parse(store->Screenshot_save(base64Encode("P2")))["name"], "velkor_20260307_090502_1.png");
    EXPECT_EQ(read(folders.screenshots / "velkor_20260307_090502.png"), "P1");

    EXPECT_EQ(store->Screenshot_save("  "), R"({"error":"empty image"})");
    // A data URL with only blanks after the comma gets its own error, different from wholly blank
    // text.
    EXPECT_EQ(store->Screenshot_save("data:image/png;base64,  "), R"({"error":"empty image data"})");
    EXPECT_TRUE(parse(store->Screenshot_save("data:image/png;base64,@@@"))["error"].is_string());

    // Every numbered name taken: an error, and nothing is overwritten.
    for (int n = 1; n <= 999; ++n) {
        // Takes _1 to _999 as well as the plain name, so the store must report an error rather
        // than use a higher number.
        std::ofstream(folders.screenshots / ("velkor_20260307_090502_" + std::to_string(n) + ".png")) << "old";
    }
    json full = parse(store->Screenshot_save(base64Encode("P3")));
    EXPECT_TRUE(full["error"].is_string()) << full;
    // Files already there keep their contents.
    EXPECT_EQ(read(folders.screenshots / "velkor_20260307_090502_999.png"), "old");
    EXPECT_EQ(read(folders.screenshots / "velkor_20260307_090502.png"), "P1");
}

TEST_F(Store, CloseAllKeepsWholeDeliveriesOnly) {
    // Deliveries of 65536+65536+100 bytes and 300 bytes, then the first 64 KiB piece of a third.
    json a = start();
    const std::string id = a["id"];
    append(id, bytes(kRecordingPieceBytes, 'a'));
    append(id, bytes(kRecordingPieceBytes, 'b'));
    // An append shorter than a piece ends a delivery, here at two pieces plus 100 bytes.
    append(id, bytes(100, 'c'));
    append(id, bytes(300, 'd'));
    // A full-size append ends no delivery, so this piece belongs to an unfinished one.
    append(id, bytes(kRecordingPieceBytes, 'e'));
    store->Recording_preview(id, "QQ==");
    // A recording that never got a whole delivery.
    now += std::chrono::seconds(1);
    json b = start(R"({"sid":"s-9","peer_id":"999999"})");
    // Recording b has only an unfinished delivery, so none of its files remain, as the list below
    // shows.
    append(b["id"], bytes(kRecordingPieceBytes, 'x'));

    auto lines = store->closeAll();
    // One log line for each recording that was still open.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(store->openCount(), 0u);
    // The e piece is dropped and the file ends with the d bytes.
    EXPECT_EQ(fs::file_size(rec(a["name"])), 2 * kRecordingPieceBytes + 400);
    EXPECT_EQ(read(rec(a["name"])).back(), 'd');
    EXPECT_EQ(names(folders.recordings), (std::vector<std::string>{"velkor_20260307_090502_123456.jpg",
                                                                   "velkor_20260307_090502_123456.json",
                                                                   "velkor_20260307_090502_123456.webm"}));
    // closeAll also forgets the ids.
    EXPECT_EQ(store->Recording_append(id, "QQ=="), R"({"error":"recording not found"})");
}

TEST_F(Store, CloseAllCutsAWebmAfterItsLastWholeBlock) {
    const std::string unknown("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    const std::string head = std::string("\x1A\x45\xDF\xA3\x84\x42\x82\x81w", 9) + "\x18\x53\x80\x67" + unknown +
                             "\x1F\x43\xB6\x75" + unknown + std::string("\xE7\x81\x00", 3);
    const std::string block = "\xA3\x82" "ab";
    // The recorder's deliveries end with the first byte of the next block.
    json a = start();
    append(a["id"], head + block + "\xA3");
    // This append completes the block begun by the lone byte and then starts another block that
    // never completes.
    append(a["id"], std::string("\x82" "cd", 3) + "\xA3\x85" "ef");
    now += std::chrono::seconds(1);
    json b = start(R"({"sid":"s-9","peer_id":"999999"})");
    // Recording b has the head and only an unfinished block, so nothing of it is kept, not even
    // its sidecar.
    append(b["id"], head + "\xA3\x85" "ab");
    store->closeAll();
    // The cut falls at the end of the last complete block, not at the end of a delivery.
    EXPECT_EQ(read(rec(a["name"])), head + block + "\xA3\x82" "cd");
    EXPECT_FALSE(fs::exists(rec(b["name"])));
    // The sidecar would carry the later second, because now was moved on before the second start.
    EXPECT_FALSE(fs::exists(rec("velkor_20260307_090503_999999.json")));
}
