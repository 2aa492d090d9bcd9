#pragma once
// Counters and latency samples gathered by the load generator.
#include <cstdint>
#include <string>
#include <vector>

namespace velkor::bench {

struct LoadStats {
    uint64_t requests = 0;  // completed during the measured window
    uint64_t failures = 0;  // non-200 answers and transport failures during the window
    std::vector<double> deliveryMs;  // signal post -> long poll return

    // The value below which `q` (0..1) of the samples lie; 0 without samples.
    double percentile(double q) const;
};

// VmRSS and VmHWM of a process in KiB, from /proc (0 when unreadable).
struct MemoryUse {
    long rssKb = 0;
    long peakKb = 0;
};
MemoryUse memoryOf(int pid);

}  // namespace velkor::bench
