/*
 * Clock and order-statistic helpers for the media benchmarks: nowMs gives a monotonic time in
 * milliseconds, and quantile and summary reduce a series of samples.
 */
#pragma once
// Small helpers for the media benchmarks: clocks and order statistics.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace velkor::media::bench {

inline double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes the vector by value, so sorting leaves the caller's samples untouched, and an empty series
// gives 0. The index is floor(q·n), capped at n−1: with n = 10, q = 0.5 picks index 5 (the upper
// median) and q = 0.9 picks index 9, the maximum.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, size_t(q * double(v.size())));
    return v[i];
}

// Prints 0 for min and max when the series is empty.
inline std::string summary(const std::vector<double>& v) {
    char b[160];
    std::snprintf(b, sizeof b, "median %.2f  p90 %.2f  min %.2f  max %.2f (n=%zu)", quantile(v, 0.5), quantile(v, 0.9),
                  v.empty() ? 0 : *std::min_element(v.begin(), v.end()),
                  v.empty() ? 0 : *std::max_element(v.begin(), v.end()), v.size());
    return b;
}

}  // namespace velkor::media::bench
