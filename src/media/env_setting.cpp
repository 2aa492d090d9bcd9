/*
 * Reads an environment variable and trims it; an unset variable and a blank value both give no
 * value.
 */
#include "media/env_setting.h"

#include <cstdlib>

#include "core/strings.h"

namespace velkor::media {

std::optional<std::string> envSetting(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string t = trim(v);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace velkor::media
