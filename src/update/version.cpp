/*
 * Compares version texts part by part after dropping any suffix, using numeric rather than textual
 * order.
 */
#include "update/version.h"

#include <algorithm>
#include <limits>

#include "core/strings.h"

namespace velkor {
namespace {

std::string withoutSuffix(std::string_view v) {
    std::string t = trim(v);
    // For example, "1.2-beta+x" keeps "1.2"; without "-" or "+", find_first_of gives npos and the
    // whole text stays.
    return t.substr(0, std::min(t.find_first_of("-+"), t.size()));
}

unsigned long long leadingNumber(std::string_view part) {
    constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
    unsigned long long n = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        unsigned d = static_cast<unsigned>(c - '0');
        n = n > (kMax - d) / 10 ? kMax : n * 10 + d;  // absurdly long numbers saturate
    }
    return n;
}

}  // namespace

std::vector<unsigned long long> versionParts(std::string_view version) {
    std::vector<unsigned long long> parts;
    const std::string text = withoutSuffix(version);
    std::string_view rest = text;
    for (;;) {
        size_t dot = rest.find('.');
        // For example, "1.2.x" gives 1, 2, 0; an empty text still gives one part, 0.
        parts.push_back(leadingNumber(rest.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

bool versionGreater(std::string_view a, std::string_view b) {
    // Texts that are equal after the suffix cut are never newer, so "1.2-beta" is not newer than
    // "1.2".
    if (withoutSuffix(a) == withoutSuffix(b)) return false;
    auto pa = versionParts(a);
    auto pb = versionParts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        unsigned long long x = i < pa.size() ? pa[i] : 0;
        unsigned long long y = i < pb.size() ? pb[i] : 0;
        // For example, "1.10" against "1.9" compares 10 with 9 and is newer, while "1.2" against
        // "1.2.0" finds no difference and answers false.
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace velkor
