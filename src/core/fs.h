#pragma once
// File helpers: whole-file read, atomic whole-file write.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velkor {

Result<std::string> readFile(const std::filesystem::path& path);
// Writes a temporary file in the same folder, fsyncs it, sets `mode`, then renames it over
// `path`, so readers see either the old or the new content, never a half-written file.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600);
// Text of errno for messages ("no such file or directory").
std::string errnoText(int err);

}  // namespace velkor
