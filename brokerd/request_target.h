#pragma once
// Request targets: the path and the query of "/path?a=1&b=%20".
#include <map>
#include <string>
#include <string_view>

namespace velkor::broker {

// Splits "/path?a=1&b=%20" into path and decoded query values. False when the percent-encoding
// is broken.
bool parseTarget(std::string_view target, std::string& path, std::map<std::string, std::string>& query);

}  // namespace velkor::broker
