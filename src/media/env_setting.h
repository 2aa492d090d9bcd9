#pragma once
// Environment overrides: a value is trimmed of surrounding white space and counts as unset
// when empty.
#include <optional>
#include <string>

namespace velkor::media {

std::optional<std::string> envSetting(const char* name);

}  // namespace velkor::media
