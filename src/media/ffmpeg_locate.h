#pragma once
// Where the FFmpeg executable is found. Nothing is cached: every pipeline start searches
// again, so an executable installed while the agent runs is found at the next start.
//
// Order: the running executable's folder, its "ffmpeg" subfolder (and, on Windows, the
// unpacked release folder "ffmpeg-8.0.1-full_build\bin"), the working directory, its "ffmpeg"
// subfolder, then the executable search path. The first candidate that exists and is not a
// directory wins.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace velkor::media {

// File and folder names of one platform's layout.
struct ffmpegLayout {
    std::string fileName;                            // "ffmpeg" / "ffmpeg.exe"
    std::vector<std::vector<std::string>> exeDirSubpaths;  // folders below the executable's folder
    std::vector<std::vector<std::string>> cwdSubpaths;     // folders below the working directory
    char separator = '/';
};
ffmpegLayout linuxFFmpegLayout();
ffmpegLayout windowsFFmpegLayout();

// The file candidates in search order (without the search-path lookup). A missing folder
// (the executable's path or the working directory could not be read) skips its candidates.
std::vector<std::string> ffmpegCandidates(const std::optional<std::string>& exeDir,
                                          const std::optional<std::string>& cwd, const ffmpegLayout& layout);

struct ffmpegSearch {
    std::optional<std::string> exeDir;
    std::optional<std::string> cwd;
    ffmpegLayout layout;
    // Answers whether a candidate exists and is not a directory.
    std::function<bool(const std::string&)> isFile;
    // Search-path lookup of "ffmpeg"; an error when not found.
    std::function<Result<std::string>()> lookPath;
    // Makes a path absolute; an error leaves the path as found.
    std::function<Result<std::string>(const std::string&)> absolute;
};
Result<std::string> findFFmpegWith(const ffmpegSearch& s);

// This process's search: /proc/self/exe's folder, the working directory, PATH, with the
// real file system. Tests change single fields of it.
ffmpegSearch thisProcessSearch();

Result<std::string> findFFmpeg();

}  // namespace velkor::media
