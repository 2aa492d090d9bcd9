// Cost of the once-per-process encoder probe: the "-encoders" listing alone, and the listing
// with the test-start of every listed hardware encoder (in parallel and, for comparison, one
// after another). Each repeat uses a fresh probe, so nothing is cached between repeats.
//
// Usage: velkor_bench_media_probe [repeats]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "bench_util.h"
#include "core/strings.h"
#include "media/ffmpeg_locate.h"
#include "media/ffmpeg_probe.h"

using namespace velkor;
using namespace velkor::media;

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    unsetenv("VELKOR_H264_ENCODER");
    auto exe = findFFmpeg();
    if (!exe) {
        std::fprintf(stderr, "%s\n", exe.error().what());
        return 1;
    }
    auto serial = [](const std::string& x, const std::string& enc) { return defaultEncoderCheck()(x, enc); };
    struct variant {
        const char* name;
        encoderCheck check;
        bool oneByOne;
    };
    const variant variants[] = {
        {"listing only (no test-start)", {}, false},
        {"listing + parallel test-starts", defaultEncoderCheck(), false},
        {"listing + test-starts one by one", serial, true},
    };
    std::string finalList;
    for (const auto& v : variants) {
        std::vector<double> ms;
        for (int i = 0; i < repeats; ++i) {
            encoderCheck check = v.check;
            if (v.oneByOne) {
                // Serialise the checks behind one lock: the same work without the overlap.
                auto mu = std::make_shared<std::mutex>();
                check = [mu, inner = v.check](const std::string& x, const std::string& enc) {
                    std::lock_guard lk(*mu);
                    return inner(x, enc);
                };
            }
            ffmpegProbes p(linuxProbeRules(), defaultProbeRunner(), check);
            double t0 = bench::nowMs();
            auto list = p.encoders(*exe, [](std::string_view) {});
            ms.push_back(bench::nowMs() - t0);
            if (v.check) finalList = join(list, ",");
        }
        std::printf("%-36s %s ms\n", v.name, bench::summary(ms).c_str());
    }
    std::printf("usable encoders: %s\n", finalList.c_str());
    return 0;
}
