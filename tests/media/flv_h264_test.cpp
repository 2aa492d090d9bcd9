// The FLV frame reader: each frame is handed on exactly when its last byte arrives, whatever
// the read boundaries; key frames carry parameter sets; malformed streams fail. The last case
// reads real FFmpeg output and has FFmpeg decode what the reader handed on.
#include "media/flv_h264.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/process.h"
#include "media/ffmpeg_locate.h"

using namespace velkor;
using namespace velkor::media;
using namespace std::chrono_literals;
using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

void putBe(bytes& b, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// Builds an FLV stream the way FFmpeg writes it; remembers where each frame's data ends.
struct flvBuilder {
    bytes out{'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
    std::vector<size_t> frameEnds;

    void tag(uint8_t type, const bytes& data, uint32_t timestampMs = 0) {
        const size_t start = out.size();
        out.push_back(type);
        putBe(out, uint32_t(data.size()), 3);
        putBe(out, timestampMs & 0xffffff, 3);  // the low 24 bits, then the high 8
        out.push_back(uint8_t(timestampMs >> 24));
        putBe(out, 0, 3);
        out.insert(out.end(), data.begin(), data.end());
        putBe(out, uint32_t(out.size() - start), 4);
    }
    void config(const bytes& sps, const bytes& pps) {
        bytes d{0x17, 0, 0, 0, 0, 1, sps.at(1), 0xc0, 0x16, 0xff, 0xe1};
        putBe(d, uint32_t(sps.size()), 2);
        d.insert(d.end(), sps.begin(), sps.end());
        d.push_back(1);
        putBe(d, uint32_t(pps.size()), 2);
        d.insert(d.end(), pps.begin(), pps.end());
        tag(9, d);
    }
    void frame(bool key, const std::vector<bytes>& nalus, uint32_t timestampMs = 0) {
        bytes d{uint8_t(key ? 0x17 : 0x27), 1, 0, 0, 0};
        for (const auto& n : nalus) {
            putBe(d, uint32_t(n.size()), 4);
            d.insert(d.end(), n.begin(), n.end());
        }
        tag(9, d, timestampMs);
        frameEnds.push_back(out.size() - 4);  // the data ends before the trailing tag size
    }
};

struct collected {
    std::vector<std::vector<bytes>> units;
    accessUnitCallback cb() {
        return [this](const std::vector<std::span<const uint8_t>>& nalus) {
            auto& u = units.emplace_back();
            for (auto n : nalus) u.emplace_back(n.begin(), n.end());
            return Status{};
        };
    }
};

const bytes kSps{0x67, 0x42, 0xc0, 0x16, 0xda}, kPps{0x68, 0xce, 0x0f, 0xc8};
const bytes kAud{0x09, 0xf0}, kSei{0x06, 0x05, 0x01, 0x80};

// Config, a script tag and an audio tag to skip, key frames with and without their own
// parameter sets, inter frames of one and three slices.
flvBuilder sampleStream() {
    flvBuilder b;
    b.tag(18, {0x02, 0x00, 0x0a, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'});
    b.config(kSps, kPps);
    b.frame(true, {kAud, kSei, {0x65, 0x88, 0x84, 0x00, 0x00, 0x03}, {0x65, 0x88, 0x21}});
    b.frame(false, {kAud, {0x41, 0x9a, 0x00}});
    b.tag(8, {0xaf, 0x01, 0x21, 0x00});
    b.frame(false, {kAud, {0x41, 0x9a, 0x01}, {0x41, 0x9a, 0x02}, {0x41, 0x9a, 0x03}});
    b.frame(true, {kAud, kSps, kPps, {0x65, 0x88, 0x99}});
    return b;
}

const std::vector<std::vector<bytes>> kSampleUnits{
    {kSps, kPps, kSei, {0x65, 0x88, 0x84, 0x00, 0x00, 0x03}, {0x65, 0x88, 0x21}},
    {{0x41, 0x9a, 0x00}},
    {{0x41, 0x9a, 0x01}, {0x41, 0x9a, 0x02}, {0x41, 0x9a, 0x03}},
    {kSps, kPps, {0x65, 0x88, 0x99}},
};

size_t framesEndingBy(const flvBuilder& b, size_t pos) {
    return size_t(std::count_if(b.frameEnds.begin(), b.frameEnds.end(), [pos](size_t e) { return e <= pos; }));
}

}  // namespace

TEST(FlvH264Reader, FrameIsHandedOnExactlyWhenItsLastByteArrives) {
    const auto b = sampleStream();
    // Split into two reads at every offset: after the first read, exactly the frames whose
    // last byte it held are out; after the second, all of them, unchanged.
    for (size_t cut = 0; cut <= b.out.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        collected c;
        FlvH264Reader r(c.cb());
        ASSERT_TRUE(r.push(std::span(b.out).first(cut)).ok());
        EXPECT_EQ(c.units.size(), framesEndingBy(b, cut));
        ASSERT_TRUE(r.push(std::span(b.out).subspan(cut)).ok());
        EXPECT_EQ(c.units, kSampleUnits);
    }
    // One byte at a time: a frame comes out with its own last byte, never later.
    collected c;
    FlvH264Reader r(c.cb());
    for (size_t i = 0; i < b.out.size(); ++i) {
        ASSERT_TRUE(r.push(std::span(b.out).subspan(i, 1)).ok());
        ASSERT_EQ(c.units.size(), framesEndingBy(b, i + 1)) << "after byte " << i;
    }
    EXPECT_EQ(c.units, kSampleUnits);
    EXPECT_EQ(r.accessUnits(), 4u);
    EXPECT_EQ(r.buffered(), 0u);
}

// FFmpeg keeps the capture's wall-clock milliseconds in the tags (-copyts): all 32 bits count.
TEST(FlvH264Reader, EachFrameCarriesItsTagTimestamp) {
    const std::vector<uint32_t> times{0, 1, 0x00ffffff, 0x01000000, 0x7fffffff, 0xfffffffe};
    flvBuilder b;
    b.config(kSps, kPps);
    for (uint32_t t : times) b.frame(false, {{0x41, 0x9a, uint8_t(t)}}, t);
    std::vector<uint32_t> seen;
    FlvH264Reader r([&](const std::vector<std::span<const uint8_t>>&) -> Status {
        seen.push_back(r.frameTimestampMs());
        return {};
    });
    ASSERT_TRUE(r.push(b.out).ok());
    EXPECT_EQ(seen, times);
}

TEST(FlvH264Reader, MalformedStreamsFail) {
    auto withFrame = [](const bytes& data) {
        flvBuilder b;
        b.config(kSps, kPps);
        b.tag(9, data);
        return b.out;
    };
    struct tc {
        const char* name;
        bytes stream;
        std::string want;
    };
    const tc cases[] = {
        {"not FLV", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 9, 0, 0, 0, 0}, "flv: not an FLV stream"},
        {"header length below 9", {'F', 'L', 'V', 1, 1, 0, 0, 0, 5}, "flv: bad header length 5"},
        {"not H.264", withFrame({0x12, 1, 0, 0, 0}), "flv: video codec 2 is not H.264"},
        {"unit beyond its tag", withFrame({0x27, 1, 0, 0, 0, 0, 0, 0, 9, 0x41, 0x9a}),
         "flv: NAL unit of 9 bytes beyond its tag"},
        {"length cut short", withFrame({0x27, 1, 0, 0, 0, 0, 0, 0, 1, 0x41, 0, 0}), "flv: NAL unit length cut short"},
        {"unknown packet type", withFrame({0x27, 7, 0, 0, 0}), "flv: unknown AVC packet type 7"},
        {"configuration cut short", withFrame({0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x16, 0xff, 0xe1, 0, 9, 0x67}),
         "flv: decoder configuration cut short"},
    };
    for (const auto& c : cases) {
        collected out;
        FlvH264Reader r(out.cb());
        auto st = r.push(c.stream);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error().text(), c.want) << c.name;
    }
}

TEST(FlvH264Reader, CallbackErrorStopsTheReader) {
    const auto b = sampleStream();
    int calls = 0;
    FlvH264Reader r([&](const std::vector<std::span<const uint8_t>>&) -> Status {
        ++calls;
        return Error("track closed");
    });
    auto st = r.push(b.out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "track closed");
    EXPECT_EQ(calls, 1);
}

// What the pipeline gets from FFmpeg: every frame arrives, each key frame starts with its
// parameter sets, and the units written back as Annex B decode to every frame.
TEST(FlvH264Reader, RealFFmpegOutputDecodesFrameForFrame) {
    auto exe = findFFmpeg();
    ASSERT_TRUE(exe.ok());
    char tmpl[] = "/tmp/velkor-flv-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const auto flv = dir / "sample.flv", annexB = dir / "back.h264";
    auto r = runAndCapture({*exe, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10",
                            "-frames:v", "30", "-pix_fmt", "nv12", "-c:v", "libx264", "-profile:v", "baseline", "-preset",
                            "veryfast", "-tune", "zerolatency", "-g", "10", "-bf", "0", "-flush_packets", "1", "-f", "flv",
                            flv.string()},
                           60s);
    ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->output : r.error().text());

    std::ifstream in(flv, std::ios::binary);
    const bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<bytes>> units;
    FlvH264Reader reader([&](const std::vector<std::span<const uint8_t>>& nalus) {
        auto& u = units.emplace_back();
        for (auto n : nalus) u.emplace_back(n.begin(), n.end());
        return Status{};
    });
    ASSERT_TRUE(reader.push(data).ok());
    ASSERT_EQ(units.size(), 30u);
    bytes stream;
    for (size_t i = 0; i < units.size(); ++i) {
        const bool key = i % 10 == 0;
        EXPECT_EQ(units[i].at(0)[0] & 0x1f, key ? 7 : 1) << "frame " << i;
        if (key) {
            EXPECT_EQ(units[i].at(1)[0] & 0x1f, 8) << "frame " << i;
        }
        for (const auto& n : units[i]) {
            EXPECT_NE(n[0] & 0x1f, 9) << "delimiters are dropped";
            stream.insert(stream.end(), {0, 0, 0, 1});
            stream.insert(stream.end(), n.begin(), n.end());
        }
    }
    std::ofstream(annexB, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    auto probe = runAndCapture({*exe, "-hide_banner", "-loglevel", "error", "-f", "h264", "-i", annexB.string(), "-f",
                                "framemd5", "-"},
                               60s);
    ASSERT_TRUE(probe.ok() && probe->status.success()) << (probe.ok() ? probe->output : probe.error().text());
    // framemd5: '#' header lines, then one line per decoded frame; decoder errors would add lines.
    int frames = 0;
    std::istringstream lines(probe->output);
    for (std::string l; std::getline(lines, l);) frames += !l.empty() && l[0] != '#';
    EXPECT_EQ(frames, 30) << probe->output;
    fs::remove_all(dir);
}
