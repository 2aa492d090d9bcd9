/*
 * Checks where ffmpeg is looked for and which candidate wins. ffmpegCandidates turns an executable
 * folder and a working directory into ordered paths for a platform layout. findFFmpegWith walks
 * those paths on the real file system before falling back to the search path callback. The tests
 * build folders under /tmp and place executable scripts in them to steer the result.
 */
#include "media/ffmpeg_locate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace velkor;
using namespace velkor::media;

namespace {

// A folder under /tmp that is removed with its contents on destruction. Errors from the removal
// are ignored.
class tempDir {
public:
    tempDir() {
        char tmpl[] = "/tmp/velkor-locate-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~tempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Creates the parent folders, writes a one-line script and marks it executable with mode 0755.
void touchExecutable(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), 0755);
}

}  // namespace

TEST(FFmpegCandidates, OrderPerPlatformAndSkippedFolders) {
    struct tc {
        const char* name;
        std::optional<std::string> exe, cwd;
        ffmpegLayout layout;
        std::vector<std::string> want;
    };
    // The executable folder comes before the working directory. Each folder gives the file
    // directly inside it, then the one inside an "ffmpeg" subfolder. The Windows layout adds a
    // build bin folder, but only for the executable folder. A trailing separator is not doubled,
    // and an absent folder gives no candidates.
    const tc cases[] = {
        {"linux both", "/opt/velkor", "/home/u", linuxFFmpegLayout(),
         {"/opt/velkor/ffmpeg", "/opt/velkor/ffmpeg/ffmpeg", "/home/u/ffmpeg", "/home/u/ffmpeg/ffmpeg"}},
        {"linux no exe dir", std::nullopt, "/home/u", linuxFFmpegLayout(), {"/home/u/ffmpeg", "/home/u/ffmpeg/ffmpeg"}},
        {"linux no cwd", "/opt/v/", std::nullopt, linuxFFmpegLayout(), {"/opt/v/ffmpeg", "/opt/v/ffmpeg/ffmpeg"}},
        {"windows both", "C:\\Velkor", "D:\\work", windowsFFmpegLayout(),
         {"C:\\Velkor\\ffmpeg.exe", "C:\\Velkor\\ffmpeg\\ffmpeg.exe",
          "C:\\Velkor\\ffmpeg-8.0.1-full_build\\bin\\ffmpeg.exe", "D:\\work\\ffmpeg.exe", "D:\\work\\ffmpeg\\ffmpeg.exe"}},
        {"windows neither", std::nullopt, std::nullopt, windowsFFmpegLayout(), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpegCandidates(c.exe, c.cwd, c.layout), c.want) << c.name;
}

TEST(FindFFmpeg, RealFileSystemOrderAndDirectoriesPassedOver) {
    tempDir exe, cwd;
    auto search = thisProcessSearch();
    search.exeDir = exe.path().string();
    search.cwd = cwd.path().string();
    // A fixed search path result keeps the test independent of this machine's PATH.
    search.lookPath = []() -> Result<std::string> { return std::string("/usr/bin/ffmpeg-from-path"); };

    // Nothing in either folder: the search path wins.
    EXPECT_EQ(*findFFmpegWith(search), "/usr/bin/ffmpeg-from-path");

    // The working directory's "ffmpeg" folder is passed over, the file inside it is taken.
    touchExecutable(cwd.path() / "ffmpeg" / "ffmpeg");
    // The "ffmpeg" folder created here sits at the first candidate's path and is skipped because
    // it is a directory.
    EXPECT_EQ(*findFFmpegWith(search), (cwd.path() / "ffmpeg" / "ffmpeg").string());

    // A folder named "ffmpeg" next to the executable is passed over; its file is taken.
    touchExecutable(exe.path() / "ffmpeg" / "ffmpeg");
    // A candidate in the executable folder now beats the one in the working directory.
    EXPECT_EQ(*findFFmpegWith(search), (exe.path() / "ffmpeg" / "ffmpeg").string());

    // A relative winner is made absolute.
    search.exeDir = std::nullopt;
    // With a relative working directory, the returned path must still come back absolute and equal
    // to the full path.
    search.cwd = fs::relative(cwd.path()).string();
    auto rel = findFFmpegWith(search);
    ASSERT_TRUE(rel.ok());
    EXPECT_EQ(*rel, (cwd.path() / "ffmpeg" / "ffmpeg").string());
}

TEST(FindFFmpeg, SearchPathFailureIsReturned) {
    tempDir exe;
    auto search = thisProcessSearch();
    search.exeDir = exe.path().string();
    search.cwd = std::nullopt;
    search.lookPath = []() -> Result<std::string> { return Error("not on PATH"); };
    auto r = findFFmpegWith(search);
    ASSERT_FALSE(r.ok());
    // When no folder holds ffmpeg, the search path's error is returned as it is.
    EXPECT_EQ(r.error().text(), "not on PATH");
}

TEST(FindFFmpeg, ThisMachineHasOne) {
    auto r = findFFmpeg();
    ASSERT_TRUE(r.ok()) << r.error().text();
    // On this machine the result must be an absolute path to a regular file.
    EXPECT_TRUE(fs::path(*r).is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*r));
}
