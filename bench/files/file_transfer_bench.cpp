// Prints the file service's throughput over the in-memory channel (upload and download, MB/s)
// and the cost of the JSON + Base64 framing of the chunks.
//   velkor_bench_files [megabytes=128] [folder=system temporary folder]
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/memory_channel.h"
#include "files/file_msg.h"
#include "files/file_service.h"

using namespace velkor;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kUploadPiece = 65536;
constexpr size_t kViewerQueueLimit = 4 * 1024 * 1024;

class Inbox {
public:
    // Called from the channel's message callback; pop on the benchmark thread is woken by the
    // notify.
    void push(std::string s) {
        std::lock_guard lk(mu_);
        q_.push_back(std::move(s));
        cv_.notify_all();
    }
    // Blocks until a message arrives and has no timeout, so the benchmark waits forever for a
    // reply that never comes.
    std::string pop() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !q_.empty(); });
        std::string s = std::move(q_.front());
        q_.pop_front();
        return s;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> q_;
};

// Decimal megabytes (1e6 bytes) per second of the given duration.
double mbPerSec(size_t bytes, Clock::duration d) {
    return double(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// The fixed seed gives the same content on every run. The buffer is filled 8 bytes at a time, so
// when n is not a multiple of 8 the last n % 8 bytes stay zero.
std::string randomData(size_t n) {
    std::mt19937_64 rng(42);
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 128;
    std::filesystem::path base = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "velkor-bench-files-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it is given the string's own writable
    // buffer.
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::path dir = tmpl;
    const std::string data = randomData(megabytes * 1024 * 1024);

    // The agent end goes to the file service, and the viewer end plays the page. Every service
    // reply arrives through the viewer callback below.
    auto [agent, viewer] = makeMemoryChannelPair("file");
    auto service = handleFileDataChannel(agent, [](std::string_view) {});
    Inbox inbox;
    size_t wireIn = 0;  // text bytes the viewer received
    // Counts and queues every text the service sends. The counter is reset before the download, so
    // upload replies do not inflate the download ratio.
    viewer->onMessage([&](const ChannelMessage& m) {
        wireIn += m.data.size();
        inbox.push(m.data);
    });

    // Upload: the viewer keeps at most 4 MiB queued, as the page does with its data channel.
    size_t wireOut = 0;
    auto t0 = Clock::now();
    (void)viewer->sendText(json{{"type", "upload_start"}, {"id", "u"}, {"dir", dir.string()}, {"name", "up.bin"}, {"size", data.size()}}.dump());
    // Waits for the service's answer to upload_start before any chunk is sent. The reply's content
    // is not checked.
    inbox.pop();
    // Offsets step by 64 KiB. substr clamps the last piece, so a file size that is not a multiple
    // of 64 KiB ends with a shorter chunk.
    for (size_t off = 0; off < data.size(); off += kUploadPiece) {
        while (viewer->bufferedAmount() > kViewerQueueLimit) std::this_thread::sleep_for(std::chrono::microseconds(200));
        FileMsg c;
        c.type = "transfer_chunk";
        c.id = "u";
        c.offset = int64_t(off);
        c.chunk = base64Encode(std::string_view(data).substr(off, kUploadPiece));
        std::string text = encodeFileMsg(c);
        // Counts the full JSON text, so wireOut / payload shows the Base64 growth (about 4/3) plus
        // the JSON framing.
        wireOut += text.size();
        (void)viewer->sendText(text);
    }
    (void)viewer->sendText(R"({"type":"transfer_done","id":"u"})");
    // The upload time includes the service's reply to transfer_done.
    inbox.pop();
    auto upload = Clock::now() - t0;

    // Download of the same file.
    (void)viewer->sendText(json{{"type", "download_start"}, {"id", "d"}, {"path", (dir / "up.bin").string()}}.dump());
    // The reply to download_start is taken before the clock starts, so setup is excluded from the
    // download time.
    inbox.pop();
    wireIn = 0;
    t0 = Clock::now();
    (void)viewer->sendText(R"({"type":"download_ready","id":"d"})");
    size_t received = 0;
    // Stops at transfer_done or at the first text that does not decode. A chunk whose Base64 fails
    // to decode is not counted, so received then falls short and the run reports INCOMPLETE.
    for (;;) {
        std::string text = inbox.pop();
        auto m = decodeFileMsg(text);
        if (!m || m->type == "transfer_done") break;
        auto bytes = base64Decode(m->chunk);
        if (bytes) received += bytes->size();
    }
    auto download = Clock::now() - t0;

    // Framing alone, per step, on 32 KiB download chunks.
    std::string piece = data.substr(0, 32768);
    const int rounds = 2000;
    size_t sink = 0;
    // Runs fn 2000 times and reports payload MB/s: 2000 × 32768 bytes ≈ 65.5 MB divided by the
    // elapsed seconds.
    auto timeIt = [&](auto&& fn) {
        auto f0 = Clock::now();
        for (int i = 0; i < rounds; ++i) fn(i);
        return mbPerSec(size_t(rounds) * piece.size(), Clock::now() - f0);
    };
    std::string b64 = base64Encode(piece);
    FileMsg sample;
    sample.type = "transfer_chunk";
    sample.id = "d";
    sample.offset = 1 << 20;
    sample.chunk = b64;
    std::string text = encodeFileMsg(sample);
    double b64Enc = timeIt([&](int) { sink += base64Encode(piece).size(); });
    double b64Dec = timeIt([&](int) { sink += base64Decode(b64)->size(); });
    double jsonEnc = timeIt([&](int i) {
        // Changing the offset each round keeps the encoded text from being identical from round to
        // round.
        sample.offset = i;
        sink += encodeFileMsg(sample).size();
    });
    double jsonDec = timeIt([&](int) { sink += decodeFileMsg(text)->chunk.size(); });
    // Parses the same text with the general JSON reader. Only the object's member count goes into
    // sink.
    double jsonDecFull = timeIt([&](int) { sink += nlohmann::json::parse(text).size(); });
    // A full round trip per chunk: Base64 encode, JSON encode, JSON decode, Base64 decode.
    double all = timeIt([&](int i) {
        FileMsg c;
        c.type = "transfer_chunk";
        c.id = "d";
        c.offset = int64_t(i) * 32768;
        c.chunk = base64Encode(piece);
        auto back = decodeFileMsg(encodeFileMsg(c));
        sink += base64Decode(back->chunk)->size();
    });

    std::printf("file service over the in-memory channel, %zu MiB file in %s\n", megabytes, dir.c_str());
    std::printf("  upload   (64 KiB chunks): %8.1f MB/s\n", mbPerSec(data.size(), upload));
    std::printf("  download (32 KiB chunks): %8.1f MB/s  (%s)\n", mbPerSec(received, download),
                received == data.size() ? "complete" : "INCOMPLETE");
    std::printf("  wire bytes per payload byte: upload %.4f, download %.4f\n", double(wireOut) / double(data.size()),
                double(wireIn) / double(received ? received : 1));
    std::printf("  framing of 32 KiB chunks, MB/s of payload: Base64 encode %.1f, decode %.1f; JSON encode %.1f, "
                "decode %.1f (general JSON reader: %.1f); all four steps %.1f\n",
                b64Enc, b64Dec, jsonEnc, jsonDec, jsonDecFull, all);
    // Reading sink after the timings makes every timed result used, so the timed work cannot be
    // dropped as dead code.
    if (sink == 0) std::printf("\n");

    viewer->close();
    // The temporary folder is removed only after the service has stopped or the 10 s wait has run
    // out.
    service->waitStopped(std::chrono::seconds(10));
    std::filesystem::remove_all(dir);
    // A download that did not return every byte makes the run fail.
    return received == data.size() ? 0 : 1;
}
