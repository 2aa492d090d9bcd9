/*
 * Drives the agent's file service over an in-memory message channel pair, with Viewer playing the
 * viewer's end. Each fixture points HOME at a temporary folder and starts handleFileDataChannel on
 * the agent end with a log sink and a fixed clipboard folder. Tests then send JSON requests
 * through Viewer and compare the answers exactly. Viewer's gate holds back incoming transfer_chunk
 * messages so the agent's queue fills. waitQueuedAbove polls the agent end until that has
 * happened, which the pause, cancel and close tests rely on. The fixture destructor closes the
 * viewer first and then requires the service to stop.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/memory_channel.h"
#include "files/file_service.h"
#include "test_util.h"

namespace velkor {
namespace {

using nlohmann::json;
using testing::randomData;
using testing::readBytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeBytes;
using namespace std::chrono_literals;

// Upper bound for every wait on the agent; a healthy run ends long before it.
constexpr auto kWait = 30s;  // generous: the machine may be busy

// The viewer's end of the "file" channel. Chunks can be held back at the gate, which leaves
// them queued on the agent's side, as a slow network would.
class Viewer {
public:
    explicit Viewer(MessageChannelPtr end) : end_(std::move(end)) {
        // Runs on the channel's delivery thread. Text that is not JSON parses to a discarded value
        // and is still queued.
        end_->onMessage([this](const ChannelMessage& m) {
            json j = json::parse(m.data, nullptr, false);
            std::unique_lock lk(mu_);
            // Only transfer_chunk waits at the gate; cv_.wait releases mu_ meanwhile, so next(),
            // closeGate and openGate keep working on the test thread.
            if (j.is_object() && j.value("type", "") == "transfer_chunk")
                cv_.wait(lk, [&] { return gateOpen_; });
            inbox_.push_back(std::move(j));
            // Wakes next() and any other delivery waiting on the gate.
            cv_.notify_all();
        });
    }
    // Opening the gate first lets a delivery blocked on it finish before the channel is closed.
    ~Viewer() {
        openGate();
        end_->close();
    }

    // An ASSERT inside these void helpers returns only from the helper, not from the calling test.
    void send(const json& j) { ASSERT_TRUE(end_->sendText(j.dump())); }
    void sendRaw(std::string_view text) { ASSERT_TRUE(end_->sendText(text)); }
    void sendBinary(std::string_view bytes) { ASSERT_TRUE(end_->sendBinary(bytesOf(bytes))); }

    // The next message from the agent, or null after the timeout.
    json next() {
        std::unique_lock lk(mu_);
        // On timeout the answer is a null json, which callers check with is_null.
        if (!cv_.wait_for(lk, kWait, [&] { return !inbox_.empty(); })) return nullptr;
        json j = std::move(inbox_.front());
        inbox_.pop_front();
        return j;
    }
    // Returns whatever message comes next, so it is the answer only if nothing unread was already
    // queued.
    json request(json req) {
        send(req);
        return next();
    }
    // Affects chunks delivered after this call; chunks already in the inbox stay there.
    void closeGate() {
        std::lock_guard lk(mu_);
        gateOpen_ = false;
    }
    void openGate() {
        {
            std::lock_guard lk(mu_);
            gateOpen_ = true;
        }
        // Notifies after unlocking so the woken threads can take mu_ at once.
        cv_.notify_all();
    }
    MessageChannel& channel() { return *end_; }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<json> inbox_;
    bool gateOpen_ = true;
    MessageChannelPtr end_;  // last: closed and released before the members above
};

// One reassembled download: its bytes, the error text of its transfer_done, and whether each
// chunk's offset equalled the byte count received before it.
struct Download {
    std::string data;
    std::string error;
    bool offsetsContiguous = true;
};

class FileServiceTest : public ::testing::Test {
protected:
    // home_ sets HOME to the temporary home for the fixture's lifetime; empty and relative paths
    // given to the service resolve there, as the list and mkdir rows of the request table show.
    FileServiceTest() : home_("HOME", home.path()) {
        // agentEnd keeps the agent side reachable for the bufferedAmount and isOpen checks.
        auto [agent, viewerEnd] = makeMemoryChannelPair("file");
        agentEnd = agent;
        // The log callback may run on the service's threads, hence logMu; the folder callback
        // always answers clipDir.
        service = handleFileDataChannel(
            agent, [this](std::string_view line) {
                std::lock_guard lk(logMu);
                logs.emplace_back(line);
            },
            [this]() -> Result<std::string> { return clipDir; });
        viewer = std::make_unique<Viewer>(viewerEnd);
    }
    ~FileServiceTest() override {
        // Resetting the viewer opens its gate and closes its end, which lets the service stop;
        // waitStopped then fails the test if a sender hangs.
        viewer.reset();
        EXPECT_TRUE(service->waitStopped(kWait));
    }

    // Uploads `data` in 64 KiB pieces, as the viewer page does.
    void upload(const std::string& id, const std::string& dir, const std::string& name, const std::string& data) {
        // An upload_ready without error must come back before any chunk is sent.
        json ready = viewer->request({{"type", "upload_start"}, {"id", id}, {"dir", dir}, {"name", name}, {"size", data.size()}});
        ASSERT_EQ(ready, (json{{"type", "upload_ready"}, {"id", id}}));
        // Offsets step by 65536 and the last piece is shorter; an empty file sends no chunk at
        // all.
        for (size_t off = 0; off < data.size(); off += 65536) {
            std::string piece = data.substr(off, 65536);
            viewer->send({{"type", "transfer_chunk"}, {"id", id}, {"offset", off}, {"chunk", base64Encode(piece)}});
        }
        // transfer_done is sent after every chunk, so its echo means the whole file has been
        // handled.
        json done = viewer->request({{"type", "transfer_done"}, {"id", id}});
        ASSERT_EQ(done, (json{{"type", "transfer_done"}, {"id", id}}));
    }

    // Asks only for download_info; chunks begin after a download_ready, which callers send
    // themselves.
    void startDownload(const std::string& id, const std::string& path, int64_t wantSize) {
        json info = viewer->request({{"type", "download_start"}, {"id", id}, {"path", path}});
        ASSERT_EQ(info.value("type", ""), "download_info") << info;
        ASSERT_EQ(info.value("id", ""), id);
        ASSERT_FALSE(info.contains("error")) << info;
        ASSERT_EQ(info.value("size", int64_t(0)), wantSize) << info;  // 0 is left out
    }

    // Collects chunks of the downloads in `into` (by id) until each has its transfer_done.
    void collect(std::map<std::string, Download>& into, size_t count) {
        // Messages are filed by id, so interleaved downloads separate cleanly. Anything but a
        // chunk must be transfer_done, which counts one download as finished.
        size_t finished = 0;
        while (finished < count) {
            json m = viewer->next();
            ASSERT_FALSE(m.is_null()) << "timed out waiting for download messages";
            Download& d = into[m.value("id", "")];
            if (m["type"] == "transfer_chunk") {
                // Example: after 32768 bytes received, a chunk whose offset is not 32768 marks the
                // download as out of order.
                if (m.value("offset", int64_t(0)) != int64_t(d.data.size())) d.offsetsContiguous = false;
                auto bytes = base64Decode(m.value("chunk", ""));
                ASSERT_TRUE(bytes);
                d.data += *bytes;
            } else {
                ASSERT_EQ(m["type"], "transfer_done") << m;
                d.error = m.value("error", "");
                ++finished;
            }
        }
    }

    // Polls every 5 ms until more than `bytes` wait unsent on the agent's end, which only happens
    // while the gate stops the viewer taking chunks.
    void waitQueuedAbove(size_t bytes) {
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (agentEnd->bufferedAmount() <= bytes) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the agent never filled the channel";
            std::this_thread::sleep_for(5ms);
        }
    }

    // A request whose answer proves that everything sent before it has been handled.
    json marker(const std::string& reqId) { return viewer->request({{"type", "mkdir"}, {"req_id", reqId}, {"path", work.path()}}); }

    // Copied under logMu because service threads may still append.
    std::vector<std::string> logLines() {
        std::lock_guard lk(logMu);
        return logs;
    }

    // home is declared before home_ so its path exists when home_ is built.
    TempDir home, work;
    ScopedEnv home_;
    // Handed out by the folder callback and expected back in the temp_dir answer; the folder need
    // not exist.
    std::string clipDir = "/run/user/0/VelkorClipboard";
    MessageChannelPtr agentEnd;
    std::shared_ptr<FileService> service;
    std::unique_ptr<Viewer> viewer;
    std::mutex logMu;
    std::vector<std::string> logs;
};

// Compares contents by SHA-256 hex, so a mismatch prints two short digests instead of megabytes.
std::string hashOf(const std::string& data) { return hexEncode(sha256(data)); }

TEST_F(FileServiceTest, TreeUploadedAndDownloadedByteIdentical) {
    TempDir src;
    // Sizes are zero, one byte, each side of 32768, a few hundred kilobytes and over 3 MiB, in
    // folders up to three deep.
    const std::map<std::string, size_t> tree = {
        {"empty.bin", 0},           {"one.bin", 1},          {"a/just-below.bin", 32767}, {"a/exact.bin", 32768},
        {"a/b/just-above.bin", 32769}, {"a/b/c/medium.bin", 200000}, {"big.bin", 3 * 1024 * 1024 + 17},
    };
    // A different seed per file gives each file different bytes, so swapped downloads would show
    // in the hashes.
    unsigned seed = 1;
    for (const auto& [rel, size] : tree) writeBytes(src / rel, randomData(size, seed++));

    for (const auto& [rel, size] : tree) {
        std::string relDir = std::filesystem::path(rel).parent_path().string();
        // The dest folders do not exist yet; upload_start has to create them.
        upload("up-" + rel, work / ("dest/" + relDir), std::filesystem::path(rel).filename().string(), readBytes(src / rel));
        ASSERT_EQ(hashOf(readBytes(work / ("dest/" + rel))), hashOf(readBytes(src / rel))) << rel;
    }
    // Each upload's record is gone once its transfer_done has been answered.
    EXPECT_EQ(service->uploadCount(), 0u);

    // All downloads at once: their chunks interleave on the channel.
    for (const auto& [rel, size] : tree) startDownload("down-" + rel, work / ("dest/" + rel), int64_t(size));
    // Every download is started before any is made ready, so all of them are open and sending at
    // once.
    for (const auto& [rel, size] : tree) viewer->send({{"type", "download_ready"}, {"id", "down-" + rel}});
    std::map<std::string, Download> got;
    collect(got, tree.size());
    for (const auto& [rel, size] : tree) {
        const Download& d = got["down-" + rel];
        EXPECT_EQ(d.error, "") << rel;
        EXPECT_TRUE(d.offsetsContiguous) << rel;
        EXPECT_EQ(hashOf(d.data), hashOf(readBytes(src / rel))) << rel;
    }
}

TEST_F(FileServiceTest, DownloadPausesAndResumes) {
    const std::string data = randomData(16 * 1024 * 1024, 7);
    writeBytes(work / "big.bin", data);
    startDownload("d1", work / "big.bin", int64_t(data.size()));

    // With the gate shut the viewer takes no chunks, so the agent's queue grows until its sender
    // holds back.
    viewer->closeGate();
    viewer->send({{"type", "download_ready"}, {"id", "d1"}});
    waitQueuedAbove(4 * 1024 * 1024);  // the sender now holds back
    // The pause is sent while chunks are stalled; opening the gate afterwards lets the backlog
    // flow out.
    viewer->send({{"type", "transfer_pause"}, {"id", "d1"}});
    viewer->openGate();

    // Drain up to a first marker: the pause has been handled by then.
    std::map<std::string, Download> got;
    // Sends a mkdir and reads until its answer. Every message read on the way must be a chunk of
    // d1, and its bytes are kept.
    auto drainTo = [&](const std::string& reqId) {
        viewer->send({{"type", "mkdir"}, {"req_id", reqId}, {"path", work.path()}});
        for (;;) {
            json m = viewer->next();
            ASSERT_FALSE(m.is_null());
            if (m["type"] == "mkdir_resp") return;
            ASSERT_EQ(m["type"], "transfer_chunk") << m;
            auto bytes = base64Decode(m.value("chunk", ""));
            ASSERT_TRUE(bytes);
            got["d1"].data += *bytes;
        }
    };
    // Between this marker and the next the transfer is paused, so hardly any more data should
    // appear.
    drainTo("m1");
    size_t afterPause = got["d1"].data.size();
    drainTo("m2");
    // At most the one chunk the sender had read before it saw the pause.
    EXPECT_LE(got["d1"].data.size(), afterPause + 32768);
    // The pause stopped the transfer short of the whole file.
    EXPECT_LT(got["d1"].data.size(), data.size());

    // The hash below checks that resuming neither lost nor repeated any byte.
    viewer->send({{"type", "transfer_resume"}, {"id", "d1"}});
    collect(got, 1);
    EXPECT_EQ(got["d1"].error, "");
    EXPECT_EQ(hashOf(got["d1"].data), hashOf(data));
}

TEST_F(FileServiceTest, UploadChunksLandAtTheirOffsetsAcrossPause) {
    // Five pieces of 65536 bytes, the last one only 5 bytes long.
    const std::string data = randomData(4 * 65536 + 5, 3);
    auto piece = [&](size_t i) { return base64Encode(data.substr(i * 65536, 65536)); };
    ASSERT_EQ(viewer->request({{"type", "upload_start"}, {"id", "u"}, {"dir", work.path()}, {"name", "f.bin"}, {"size", data.size()}}),
              (json{{"type", "upload_ready"}, {"id", "u"}}));
    // Piece 2 arrives before piece 1, and both arrive during the pause; each must still be written
    // at its own offset.
    viewer->send({{"type", "transfer_chunk"}, {"id", "u"}, {"offset", 0}, {"chunk", piece(0)}});
    viewer->send({{"type", "transfer_pause"}, {"id", "u"}});
    viewer->send({{"type", "transfer_chunk"}, {"id", "u"}, {"offset", 2 * 65536}, {"chunk", piece(2)}});
    viewer->send({{"type", "transfer_chunk"}, {"id", "u"}, {"offset", 65536}, {"chunk", piece(1)}});
    viewer->send({{"type", "transfer_resume"}, {"id", "u"}});
    viewer->send({{"type", "transfer_chunk"}, {"id", "u"}, {"offset", 3 * 65536}, {"chunk", piece(3)}});
    viewer->send({{"type", "transfer_chunk"}, {"id", "u"}, {"offset", 4 * 65536}, {"chunk", piece(4)}});
    // The viewer's error text is echoed in the answer, yet the file is complete, as the hash
    // shows.
    EXPECT_EQ(viewer->request({{"type", "transfer_done"}, {"id", "u"}, {"error", "viewer says so"}}),
              (json{{"type", "transfer_done"}, {"id", "u"}, {"error", "viewer says so"}}));
    EXPECT_EQ(hashOf(readBytes(work / "f.bin")), hashOf(data));
}

TEST_F(FileServiceTest, CancelRemovesPartialUploadAndEndsDownload) {
    ASSERT_EQ(viewer->request({{"type", "upload_start"}, {"id", "u"}, {"dir", work.path()}, {"name", "part.bin"}, {"size", 1000000}}),
              (json{{"type", "upload_ready"}, {"id", "u"}}));
    // This chunk carries no offset.
    viewer->send({{"type", "transfer_chunk"}, {"id", "u"}, {"chunk", base64Encode(randomData(65536, 1))}});
    // A cancel is answered with a transfer_done carrying the error canceled, and the partial file
    // is deleted.
    EXPECT_EQ(viewer->request({{"type", "transfer_cancel"}, {"id", "u"}}),
              (json{{"type", "transfer_done"}, {"id", "u"}, {"error", "canceled"}}));
    EXPECT_FALSE(std::filesystem::exists(work / "part.bin"));
    EXPECT_EQ(service->uploadCount(), 0u);
    // Chunks after the cancel are ignored and recreate nothing.
    viewer->send({{"type", "transfer_chunk"}, {"id", "u"}, {"chunk", base64Encode("late")}});
    // Waits until the late chunk has been handled, so the check below does not race it.
    marker("m");
    EXPECT_FALSE(std::filesystem::exists(work / "part.bin"));

    const std::string data = randomData(16 * 1024 * 1024, 9);
    writeBytes(work / "big.bin", data);
    startDownload("d", work / "big.bin", int64_t(data.size()));
    viewer->closeGate();
    viewer->send({{"type", "download_ready"}, {"id", "d"}});
    waitQueuedAbove(4 * 1024 * 1024);
    // The cancel arrives while the sender is held back by the full queue.
    viewer->send({{"type", "transfer_cancel"}, {"id", "d"}});
    // The sender ends even though the viewer is not reading.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (service->downloadCount() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(service->downloadCount(), 0u);
    // The chunks queued before the cancel now arrive, and the stream ends with transfer_done
    // canceled.
    viewer->openGate();
    std::map<std::string, Download> got;
    collect(got, 1);
    EXPECT_EQ(got["d"].error, "canceled");
    EXPECT_LT(got["d"].data.size(), data.size());
}

// Paths of files this process has open.
std::vector<std::string> openFiles() {
    std::vector<std::string> out;
    // Each /proc/self/fd entry is a symlink to what its descriptor refers to; a link that cannot
    // be read is skipped through ec.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec) out.push_back(target.string());
    }
    return out;
}

TEST_F(FileServiceTest, ClosingTheChannelEndsSendersAndClosesFiles) {
    ASSERT_EQ(viewer->request({{"type", "upload_start"}, {"id", "u"}, {"dir", work.path()}, {"name", "partial.bin"}, {"size", 999}}),
              (json{{"type", "upload_ready"}, {"id", "u"}}));
    viewer->send({{"type", "transfer_chunk"}, {"id", "u"}, {"chunk", base64Encode("abc")}});
    writeBytes(work / "big.bin", randomData(16 * 1024 * 1024, 5));
    writeBytes(work / "never.bin", "never asked for");
    // This download is started but never made ready; it still counts in downloadCount, as the
    // check for 2 shows.
    startDownload("waiting", work / "never.bin", 15);  // no download_ready will come
    startDownload("d", work / "big.bin", 16 * 1024 * 1024);
    viewer->closeGate();
    viewer->send({{"type", "download_ready"}, {"id", "d"}});
    waitQueuedAbove(4 * 1024 * 1024);
    EXPECT_EQ(service->downloadCount(), 2u);

    // Closes from the viewer side while one sender is held back and another download was never
    // made ready.
    viewer->channel().close();
    ASSERT_TRUE(service->waitStopped(kWait));
    EXPECT_EQ(service->downloadCount(), 0u);
    EXPECT_EQ(service->uploadCount(), 0u);
    // No descriptor may still point under work: the upload and both downloads have released their
    // files.
    for (const auto& f : openFiles()) EXPECT_EQ(f.rfind(work.path(), 0), std::string::npos) << "still open: " << f;
    EXPECT_EQ(readBytes(work / "partial.bin"), "abc") << "a partial upload stays on disk";
}

TEST_F(FileServiceTest, OneShotRequestsAndErrorTexts) {
    writeBytes(work / "file.txt", "x");
    writeBytes(home / "Documents/doc.txt", "d");
    ::mkfifo((work / "fifo").c_str(), 0600);
    const std::string missing = work / "missing";

    struct Exchange {
        json request;
        json answer;
    };
    // Each row is sent alone and its answer must match exactly, so extra or missing keys fail too.
    // Rows build on earlier ones: 6 creates home/New/Sub, 9 deletes home/New, and 12 renames
    // file.txt to y_z. u4 then meets y_z as a file, and u5 is reused by the chunk and cancel rows.
    // A new name keeps only its last component, with : turned into _.
    const Exchange table[] = {
        {{{"type", "list"}, {"req_id", "1"}, {"path", ""}},
         {{"type", "list_resp"}, {"req_id", "1"}, {"path", home.path()}, {"entries", json::array({{{"name", "Documents"}, {"path", home / "Documents"}, {"is_dir", true}, {"mod_time", ""}}})}}},
        {{{"type", "list"}, {"req_id", "2"}, {"path", missing}},
         {{"type", "list_resp"}, {"req_id", "2"}, {"path", missing}, {"error", "open " + missing + ": no such file or directory"}}},
        {{{"type", "stat"}, {"req_id", "3"}, {"path", "::drives"}}, {{"type", "stat_resp"}, {"req_id", "3"}, {"error", "invalid argument"}}},
        {{{"type", "stat"}, {"req_id", "3b"}, {"path", missing}},
         {{"type", "stat_resp"}, {"req_id", "3b"}, {"path", missing}, {"error", "stat " + missing + ": no such file or directory"}}},
        {{{"type", "mkdir"}, {"req_id", "4"}, {"path", " "}}, {{"type", "mkdir_resp"}, {"req_id", "4"}, {"error", "invalid path"}}},
        {{{"type", "mkdir"}, {"req_id", "5"}, {"path", "::drives"}}, {{"type", "mkdir_resp"}, {"req_id", "5"}, {"error", "invalid path"}}},
        {{{"type", "mkdir"}, {"req_id", "6"}, {"path", "New/Sub"}}, {{"type", "mkdir_resp"}, {"req_id", "6"}, {"path", home / "New/Sub"}}},
        {{{"type", "delete"}, {"req_id", "7"}, {"path", ""}}, {{"type", "delete_resp"}, {"req_id", "7"}, {"error", "empty path"}}},
        {{{"type", "delete"}, {"req_id", "8"}, {"path", " ::drives "}}, {{"type", "delete_resp"}, {"req_id", "8"}, {"error", "refuse to delete root"}}},
        {{{"type", "delete"}, {"req_id", "9"}, {"path", home / "New"}}, {{"type", "delete_resp"}, {"req_id", "9"}}},
        {{{"type", "rename"}, {"req_id", "10"}, {"path", ""}, {"new_name", "x"}}, {{"type", "rename_resp"}, {"req_id", "10"}, {"error", "empty path"}}},
        {{{"type", "rename"}, {"req_id", "11"}, {"path", work / "file.txt"}, {"new_name", "..."}},
         {{"type", "rename_resp"}, {"req_id", "11"}, {"error", "empty name"}}},
        {{{"type", "rename"}, {"req_id", "12"}, {"path", work / "file.txt"}, {"new_name", "x/y:z"}},
         {{"type", "rename_resp"}, {"req_id", "12"}, {"path", work / "y_z"}}},
        {{{"type", "temp_dir"}, {"req_id", "13"}}, {{"type", "temp_dir_resp"}, {"req_id", "13"}, {"path", clipDir}}},
        {{{"type", "upload_start"}, {"id", "u1"}, {"dir", work.path()}, {"name", "..."}}, {{"type", "upload_ready"}, {"id", "u1"}, {"error", "empty name"}}},
        {{{"type", "upload_start"}, {"id", "u2"}, {"dir", "  "}, {"name", "a"}}, {{"type", "upload_ready"}, {"id", "u2"}, {"error", "invalid target dir"}}},
        {{{"type", "upload_start"}, {"id", "u3"}, {"dir", "::drives"}, {"name", "a"}}, {{"type", "upload_ready"}, {"id", "u3"}, {"error", "invalid target dir"}}},
        {{{"type", "upload_start"}, {"id", "u4"}, {"dir", work / "y_z/sub"}, {"name", "a"}},
         {{"type", "upload_ready"}, {"id", "u4"}, {"error", "mkdir " + (work / "y_z") + ": not a directory"}}},
        {{{"type", "upload_start"}, {"id", "u5"}, {"dir", work.path()}, {"name", "../../escape.txt"}}, {{"type", "upload_ready"}, {"id", "u5"}}},
        {{{"type", "transfer_chunk"}, {"id", "u5"}, {"chunk", "not base64!"}},
         {{"type", "transfer_done"}, {"id", "u5"}, {"error", "illegal base64 data at input byte 8"}}},
        {{{"type", "transfer_cancel"}, {"id", "u5"}}, {{"type", "transfer_done"}, {"id", "u5"}, {"error", "canceled"}}},
        {{{"type", "download_start"}, {"id", "d1"}, {"path", ""}}, {{"type", "download_info"}, {"id", "d1"}, {"error", "empty path"}}},
        {{{"type", "download_start"}, {"id", "d2"}, {"path", work.path()}}, {{"type", "download_info"}, {"id", "d2"}, {"error", "not a file"}}},
        {{{"type", "download_start"}, {"id", "d3"}, {"path", work / "fifo"}}, {{"type", "download_info"}, {"id", "d3"}, {"error", "not a file"}}},
        {{{"type", "download_start"}, {"id", "d4"}, {"path", missing}},
         {{"type", "download_info"}, {"id", "d4"}, {"error", "open " + missing + ": no such file or directory"}}},
    };
    for (const auto& x : table) {
        json got = viewer->request(x.request);
        json want = x.answer;
        // Modification times are not known in advance: only their presence is compared.
        if (got.contains("entries"))
            for (auto& e : got["entries"]) e["mod_time"] = "";
        EXPECT_EQ(got, want) << "request: " << x.request;
    }
    // The u5 name is cut to its last component, so nothing is written above work.
    EXPECT_FALSE(std::filesystem::exists(work.path() + "/../escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(work / "escape.txt")) << "the cancelled upload is removed";
}

TEST_F(FileServiceTest, MalformedMessagesAreIgnoredAndTheChannelStays) {
    viewer->sendRaw("not json at all");
    viewer->sendRaw("[1,2,3]");
    // A type that is not a string.
    viewer->sendRaw("{\"type\":5}");
    viewer->sendRaw("{\"type\":\"list\",\"req_id\":\"x\",\"size\":\"big\"}");
    viewer->sendRaw("{\"type\":\"list\",\"req_id\":\"x\",\"offset\":1.5}");
    viewer->sendRaw("{\"type\":\"list\",\"req_id\":\"x\",\"size\":18446744073709551615}");
    // Invalid UTF-8 inside a string.
    viewer->sendRaw(std::string("{\"type\":\"list\",\"path\":\"\xff\xfe\"}"));
    viewer->sendBinary("\x00\x01\x02");
    // An unknown type gets no answer and is only logged.
    viewer->send({{"type", "frobnicate"}, {"req_id", "x"}});
    // Transfer messages for an id that was never started get no answer.
    viewer->send({{"type", "transfer_chunk"}, {"id", "nobody"}, {"chunk", base64Encode("zz")}});
    viewer->send({{"type", "transfer_done"}, {"id", "nobody"}});
    viewer->send({{"type", "download_ready"}, {"id", "nobody"}});
    viewer->send({{"type", "transfer_pause"}, {"id", "nobody"}});
    viewer->send({{"type", "transfer_cancel"}, {"id", "nobody"}});
    // The first answer is the one to this request: nothing above was answered.
    json answer = viewer->request({{"type", "stat"}, {"req_id", "ok"}, {"path", work.path()}, {"extra", {1, 2}}});
    EXPECT_EQ(answer.value("type", ""), "stat_resp");
    EXPECT_EQ(answer.value("req_id", ""), "ok");
    // None of the bad input closed the agent's end.
    EXPECT_TRUE(agentEnd->isOpen());
    auto lines = logLines();
    // The unknown type is logged by name; the open line shows the log callback was in use.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "file dc: unknown msg type frobnicate"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "file datachannel open"), lines.end());
}

TEST_F(FileServiceTest, StatOfFolderCarriesTotals) {
    writeBytes(work / "t/a", std::string(10, 'a'));
    writeBytes(work / "t/s/b", std::string(5, 'b'));
    json got = viewer->request({{"type", "stat"}, {"req_id", "s"}, {"path", work / "t"}});
    ASSERT_TRUE(got.contains("stat")) << got;
    const json& st = got["stat"];
    EXPECT_EQ(st["name"], "t");
    EXPECT_EQ(st["is_dir"], true);
    // size adds up the files at every depth: 10 + 5.
    EXPECT_EQ(st["size"], 15);
    // Counts two files and one subfolder below t; t itself is not counted.
    EXPECT_EQ(st["file_count"], 2);
    EXPECT_EQ(st["dir_count"], 1);
}

}  // namespace
}  // namespace velkor
