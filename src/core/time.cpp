/*
 * Formats and parses RFC 3339 times with std::chrono and the C time functions. Formatting floors
 * to whole seconds and splits the time into calendar fields. Parsing checks a fixed layout by
 * position, then builds the instant from the civil date minus the offset.
 */
#include "core/time.h"

#include <ctime>

#include <fmt/format.h>

namespace velkor {
namespace {
std::string formatTm(const std::tm& tm) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}
}  // namespace

std::string rfc3339Utc(SystemTime t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return formatTm(tm) + "Z";
}

std::string rfc3339Local(SystemTime t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&tt, &tm);
    // tm_gmtoff is seconds east of UTC, so -12600 gives sign '-', 3 hours and 30 minutes, printed
    // as -03:30.
    long off = tm.tm_gmtoff;
    if (off == 0) return formatTm(tm) + "Z";  // Go prints a zero offset as "Z"
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    return formatTm(tm) + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

Result<SystemTime> parseRfc3339(std::string_view s) {
    auto bad = [&] { return Error(fmt::format("parsing time \"{}\": not RFC 3339", s)); };
    auto num = [&](size_t pos, size_t len, int& out) {
        if (pos + len > s.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int Y, M, D, h, m, sec;
    // The text needs at least 20 characters: 19 for date and time plus a zone. Positions 4, 7, 10,
    // 13 and 16 hold the separators.
    if (s.size() < 20 || !num(0, 4, Y) || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
        (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
        !num(17, 2, sec))
        return bad();
    // Day against month is checked later by year_month_day::ok. A second of 60 passes here and is
    // added as one more second.
    if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return bad();
    size_t i = 19;
    std::chrono::nanoseconds frac{0};
    if (i < s.size() && s[i] == '.') {
        ++i;
        // Digits weigh 10^8 ns down to 1 ns, and digits past the ninth are read but ignored. For
        // example, .5 gives 500000000 ns.
        long long scale = 100000000, ns = 0;
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (scale > 0) ns += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return bad();
        frac = std::chrono::nanoseconds(ns);
    }
    long offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        // The offset must be exactly ±hh:mm. +03:00 gives 10800 s, which is subtracted below to
        // reach UTC.
        if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return bad();
        offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return bad();
    }
    // Any text left after the zone is rejected.
    if (i != s.size()) return bad();
    using namespace std::chrono;
    year_month_day ymd{year{Y}, month{unsigned(M)}, std::chrono::day{unsigned(D)}};
    if (!ymd.ok()) return bad();
    auto tp = sys_days{ymd} + hours{h} + minutes{m} + seconds{sec} - seconds{offset};
    return SystemTime(duration_cast<system_clock::duration>(tp.time_since_epoch() + frac));
}

}  // namespace velkor
