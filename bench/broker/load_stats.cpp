/*
 * Computes nearest-rank percentiles of the delivery samples and reads a process's current and peak
 * resident memory from /proc/<pid>/status.
 */
#include "load_stats.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace velkor::bench {

double LoadStats::percentile(double q) const {
    if (deliveryMs.empty()) return 0;
    std::vector<double> v = deliveryMs;
    std::sort(v.begin(), v.end());
    // Nearest rank: index = ceil(q·n) − 1, clamped to 0..n−1. For n = 10, q = 0.99 gives index 9
    // (the max) and q = 0.5 gives index 4.
    size_t idx = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) ;
    idx = std::min(v.size() - 1, idx == 0 ? 0 : idx - 1);
    return v[idx];
}

MemoryUse memoryOf(int pid) {
    MemoryUse m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long value = 0;
        // Lines look like "VmRSS:   1234 kB", so the key and the number are the first two fields.
        // An unreadable file leaves both figures at 0.
        fields >> key >> value;
        if (key == "VmRSS:") m.rssKb = value;
        if (key == "VmHWM:") m.peakKb = value;
    }
    return m;
}

}  // namespace velkor::bench
