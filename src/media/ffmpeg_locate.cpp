/*
 * Builds the ordered list of FFmpeg file candidates from a platform layout and searches it through
 * an ffmpegSearch. That struct's file test, search-path lookup and absolute-path step are
 * replaceable functions. findFFmpegWith tries the candidates first, falls back to the lookup and
 * then makes the result absolute. thisProcessSearch fills those functions with the real file
 * system and /proc/self/exe.
 */
#include "media/ffmpeg_locate.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/process.h"

namespace velkor::media {

ffmpegLayout linuxFFmpegLayout() {
    // An empty subpath list stands for the folder itself, so the candidates are dir/ffmpeg and
    // then dir/ffmpeg/ffmpeg.
    return {"ffmpeg", {{}, {"ffmpeg"}}, {{}, {"ffmpeg"}}, '/'};
}

ffmpegLayout windowsFFmpegLayout() {
    return {"ffmpeg.exe", {{}, {"ffmpeg"}, {"ffmpeg-8.0.1-full_build", "bin"}}, {{}, {"ffmpeg"}}, '\\'};
}

namespace {

std::string joinPath(const std::string& dir, const std::vector<std::string>& sub, const std::string& file, char sep) {
    std::string p = dir;
    auto append = [&](const std::string& part) {
        // A separator goes in only between parts and never doubles: "/opt/" plus "ffmpeg" gives
        // "/opt/ffmpeg", and an empty dir gives a bare "ffmpeg".
        if (!p.empty() && p.back() != sep) p += sep;
        p += part;
    };
    for (const auto& s : sub) append(s);
    append(file);
    return p;
}

}  // namespace

std::vector<std::string> ffmpegCandidates(const std::optional<std::string>& exeDir,
                                          const std::optional<std::string>& cwd, const ffmpegLayout& layout) {
    std::vector<std::string> out;
    if (exeDir)
        for (const auto& sub : layout.exeDirSubpaths) out.push_back(joinPath(*exeDir, sub, layout.fileName, layout.separator));
    if (cwd)
        for (const auto& sub : layout.cwdSubpaths) out.push_back(joinPath(*cwd, sub, layout.fileName, layout.separator));
    return out;
}

Result<std::string> findFFmpegWith(const ffmpegSearch& s) {
    std::string found;
    for (const auto& c : ffmpegCandidates(s.exeDir, s.cwd, s.layout)) {
        if (s.isFile(c)) {
            found = c;
            break;
        }
    }
    // The search-path lookup runs only when no candidate passed the file test; its error is
    // returned unchanged.
    if (found.empty()) {
        auto r = s.lookPath();
        if (!r) return r.error();
        found = *r;
    }
    auto abs = s.absolute(found);
    // If making the path absolute fails, the path is returned as found rather than as an error.
    return abs ? *abs : found;
}

ffmpegSearch thisProcessSearch() {
    ffmpegSearch s;
    s.layout = linuxFFmpegLayout();
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) s.exeDir = exe.parent_path().string();
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) s.cwd = cwd.string();
    s.isFile = [](const std::string& p) {
        std::error_code e;
        auto st = std::filesystem::status(p, e);
        return !e && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
    };
    s.lookPath = []() -> Result<std::string> {
        std::string p = lookPath("ffmpeg");
        if (p.empty()) return Error("exec: \"ffmpeg\": executable file not found in $PATH");
        return p;
    };
    s.absolute = [](const std::string& p) -> Result<std::string> {
        std::error_code e;
        auto a = std::filesystem::absolute(p, e);
        if (e) return Error("absolute " + p + ": " + e.message());
        // lexically_normal removes "." and ".." parts, so a relative "./bin/ffmpeg" becomes
        // "<cwd>/bin/ffmpeg".
        return a.lexically_normal().string();
    };
    return s;
}

Result<std::string> findFFmpeg() { return findFFmpegWith(thisProcessSearch()); }

}  // namespace velkor::media
