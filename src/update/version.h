#pragma once
// Version texts: "0.0.73", "1.2-beta", "2.0+build5". A suffix from the first "-" or "+" is
// ignored; each "."-separated part counts by its leading decimal digits (0 without any).
#include <string_view>
#include <vector>

namespace velkor {

std::vector<unsigned long long> versionParts(std::string_view version);
// a is a newer version than b (a missing part counts as 0).
bool versionGreater(std::string_view a, std::string_view b);

}  // namespace velkor
