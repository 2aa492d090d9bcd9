/*
 * Exercises listDir, statPath, mkdirPath, deletePath and renamePath against real folders created
 * under a TempDir. Each test builds a small tree with writeBytes, mkdir and symlink, calls one
 * operation and checks the returned path, entries or exact error text. Inputs carry padding, "."
 * and ".." parts or trailing slashes, so the expected results also pin down how paths are
 * normalized first. The name "::drives" lists the mount table through listDir and is rejected by
 * statPath, mkdirPath and deletePath.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/fs_ops.h"
#include "files/mounts.h"
#include "test_util.h"

namespace velkor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeBytes;

// Reduces entries to their names in listing order, so a whole listing can be compared with one
// expected vector.
std::vector<std::string> names(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Expected order is folders first, then files, each group sorted by lower-cased name. A link to a
// folder sorts with the folders and a dangling link with the files. "A.txt" and "a.txt" are equal
// once lower-cased, and the expectation puts "A.txt" first.
TEST(FsListing, FoldersFirstThenLowerCasedNames) {
    TempDir t;
    for (const char* d : {"beta", "Alpha", "_under"}) ::mkdir((t / d).c_str(), 0755);
    for (const char* f : {"b.txt", "A.txt", "Zed", "a.txt"}) writeBytes(t / f, "x");
    ::symlink((t / "beta").c_str(), (t / "link-to-dir").c_str());
    ::symlink((t / "missing").c_str(), (t / "dangling").c_str());

    // The trailing "/./" must collapse, so the reported path equals the bare temp folder.
    ListResult r = listDir(t.path() + "/./");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.path, t.path());
    // Byte order of lower-cased names puts '_' (0x5f) before letters.
    EXPECT_EQ(names(r.entries), (std::vector<std::string>{"_under", "Alpha", "beta", "link-to-dir", "A.txt", "a.txt",
                                                          "b.txt", "dangling", "Zed"}));
    // Index 4 is "A.txt", the first file after the four folder entries in the expected order.
    const FileEntry& file = r.entries[4];
    EXPECT_FALSE(file.isDir);
    EXPECT_EQ(file.size, 1);
    EXPECT_EQ(file.path, t / "A.txt");
    // modTime is only checked for being filled in, not for its format.
    EXPECT_FALSE(file.modTime.empty());
    // Entry 3 is "link-to-dir", so isDir follows the link to its target rather than describing the
    // link itself.
    EXPECT_TRUE(r.entries[3].isDir) << "a link to a folder can be opened";
}

// With HOME pointed at a temp folder, a blank path lists HOME and a relative path resolves under
// HOME.
TEST(FsListing, BlankPathHomeRelativePathAndErrors) {
    TempDir home;
    ::mkdir((home / "Documents").c_str(), 0755);
    writeBytes(home / "Documents/n.txt", "1");
    // ScopedEnv puts HOME back when the test ends, so later tests see the real value.
    ScopedEnv env("HOME", home.path());

    // Whitespace-only input counts as blank.
    ListResult blank = listDir("  ");
    EXPECT_EQ(blank.path, home.path());
    EXPECT_EQ(names(blank.entries), std::vector<std::string>{"Documents"});

    ListResult rel = listDir("Documents");
    EXPECT_EQ(rel.path, home / "Documents");
    EXPECT_EQ(names(rel.entries), std::vector<std::string>{"n.txt"});

    // A missing folder still reports the normalized path and an empty entry list, with an error of
    // the form "open <path>: <reason>".
    ListResult missing = listDir(home / "nope");
    EXPECT_EQ(missing.path, home / "nope");
    EXPECT_TRUE(missing.entries.empty());
    EXPECT_EQ(missing.error, "open " + (home / "nope") + ": no such file or directory");
}

// The padded name is trimmed to "::drives". Because the entries come from the machine's own mount
// table, only their shape is checked: "/" comes first, every entry is a folder, and /proc and /sys
// are left out.
TEST(FsListing, DrivesAreRealMountPointsWithRootFirst) {
    ListResult r = listDir(" ::drives ");
    EXPECT_EQ(r.path, "::drives");
    ASSERT_FALSE(r.entries.empty());
    EXPECT_EQ(r.entries[0].name, "/");
    EXPECT_EQ(r.entries[0].path, "/");
    for (const auto& e : r.entries) {
        EXPECT_TRUE(e.isDir);
        EXPECT_NE(e.path, "/proc");
        EXPECT_NE(e.path, "/sys");
    }
}

// The tree holds files of 1000, 24 and 0 bytes, three subfolders, and a link to an outside folder
// holding 5000 bytes.
TEST(FsStat, FileAndFolderTotals) {
    TempDir t;
    writeBytes(t / "tree/a.bin", std::string(1000, 'a'));
    writeBytes(t / "tree/sub/b.bin", std::string(24, 'b'));
    writeBytes(t / "tree/sub/deeper/c.bin", std::string(0, 'c'));
    ::mkdir((t / "tree/empty").c_str(), 0755);
    writeBytes(t / "outside/big.bin", std::string(5000, 'x'));
    // A link counts as one entry and is not followed (no loops, no double counting).
    ::symlink((t / "outside").c_str(), (t / "tree/sub/link").c_str());

    // "tree/sub/.." must resolve to tree itself, so the path is normalized before the walk starts.
    StatResult dir = statPath(t / "tree/sub/..");
    ASSERT_EQ(dir.error, "");
    ASSERT_TRUE(dir.stat);
    EXPECT_EQ(dir.path, t / "tree");
    EXPECT_EQ(dir.stat->name, "tree");
    EXPECT_TRUE(dir.stat->isDir);
    EXPECT_EQ(dir.stat->dirCount, 3);   // sub, sub/deeper, empty
    EXPECT_EQ(dir.stat->fileCount, 4);  // a, b, c, link
    // Expected size is 1000 + 24 + 0 plus the link's own size, not the 5000 bytes behind it. (t /
    // "outside").size() is the length of the link's target string, which is what lstat reports as
    // a symlink's size.
    EXPECT_EQ(dir.stat->size, 1000 + 24 + int64_t((t / "outside").size()));
    EXPECT_FALSE(dir.stat->modTime.empty());
    EXPECT_FALSE(dir.stat->accessed.empty());

    StatResult file = statPath(t / "tree/a.bin");
    ASSERT_TRUE(file.stat);
    EXPECT_FALSE(file.stat->isDir);
    EXPECT_EQ(file.stat->size, 1000);
    // For a plain file the counters stay at zero and size is the file's byte length.
    EXPECT_EQ(file.stat->fileCount, 0);
}

// Blank and "::drives" inputs fail with "invalid argument". A missing path reports "stat <path>:
// <reason>".
TEST(FsStat, Errors) {
    EXPECT_EQ(statPath("").error, "invalid argument");
    EXPECT_EQ(statPath("::drives").error, "invalid argument");
    StatResult missing = statPath("/nonexistent-velkor-path");
    EXPECT_FALSE(missing.stat);
    EXPECT_EQ(missing.error, "stat /nonexistent-velkor-path: no such file or directory");

    TempDir t;
    writeBytes(t / "d/x", "1");
    // A stop_source that is already stopped makes statPath answer "canceled". The file d/x gives
    // the walk at least one folder to enter.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(statPath(t.path(), stopped.get_token()).error, "canceled");
}

TEST(FsMkdir, CreatesParentsAndReportsErrors) {
    TempDir t;
    // "a/b/../c/d" is normalized to a/c/d before creation, and the call returns that created path.
    auto made = mkdirPath(t / "a/b/../c/d");
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(*made, t / "a/c/d");
    EXPECT_TRUE(std::filesystem::is_directory(t / "a/c/d"));
    EXPECT_TRUE(mkdirPath(t / "a/c/d")) << "an existing folder is fine";

    writeBytes(t / "file", "x");
    // A regular file in the middle of the path fails at that component, so the error names t/file
    // rather than t/file/sub.
    auto overFile = mkdirPath(t / "file/sub");
    ASSERT_FALSE(overFile);
    EXPECT_EQ(overFile.error().text(), "mkdir " + (t / "file") + ": not a directory");

    // Blank, whitespace-only and "::drives" inputs, with or without padding, are all rejected as
    // "invalid path".
    for (const char* bad : {"", "  ", "::drives", " ::drives "}) {
        auto r = mkdirPath(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "invalid path");
    }
}

// victim/a/link points at keep. Deleting victim must remove the link itself and leave
// keep/precious.txt in place.
TEST(FsDelete, RemovesTreesWithoutFollowingLinks) {
    TempDir t;
    writeBytes(t / "victim/a/b/c.txt", "x");
    writeBytes(t / "keep/precious.txt", "y");
    ::symlink((t / "keep").c_str(), (t / "victim/a/link").c_str());

    EXPECT_TRUE(deletePath(t / "victim"));
    EXPECT_FALSE(std::filesystem::exists(t / "victim"));
    EXPECT_TRUE(std::filesystem::exists(t / "keep/precious.txt"));
    EXPECT_TRUE(deletePath(t / "victim")) << "a missing path is no error";
}

// Every path here is / or a mount point. "/.." and "/tmp/../" normalize to /, and rootlink/proc
// reaches /proc through a symlink to /.
TEST(FsDelete, RefusesRootsAndMountPoints) {
    TempDir t;
    ::symlink("/", (t / "rootlink").c_str());
    std::vector<std::string> refused = {"/", " / ", "/..", "/tmp/../", "::drives", " ::drives ", t / "rootlink/proc"};
    // readMounts adds every mount point of the running machine, so the list depends on the host.
    for (const auto& m : readMounts()) refused.push_back(m.mountPoint);
    // With an already stopped token a faulty refusal answers "canceled" and removes nothing.
    std::stop_source stopped;
    stopped.request_stop();
    for (const auto& p : refused) {
        Status s = deletePath(p, stopped.get_token());
        ASSERT_FALSE(s) << p;
        EXPECT_EQ(s.error().text(), "refuse to delete root") << p;
    }
    // A blank path is reported as "empty path" rather than as a root, even with the stopped token.
    Status blank = deletePath("  ", stopped.get_token());
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "empty path");
    // /proc/self still existing shows that nothing under /proc was removed.
    EXPECT_TRUE(std::filesystem::exists("/proc/self"));
}

// renamePath cleans the new name with the file-name rules, keeps the result in the source's folder
// and returns the new path.
TEST(FsRename, CleansNameAndStaysInFolder) {
    TempDir t;
    writeBytes(t / "Report.txt", "r");
    // A case-only change is a real rename here, so the old spelling must be gone afterwards.
    auto caseOnly = renamePath(t / "Report.txt", "report.TXT");
    ASSERT_TRUE(caseOnly) << caseOnly.error().text();
    EXPECT_EQ(*caseOnly, t / "report.TXT");
    EXPECT_TRUE(std::filesystem::exists(t / "report.TXT"));
    EXPECT_FALSE(std::filesystem::exists(t / "Report.txt"));

    // Padding is trimmed, and renaming to the current name succeeds and returns the same path.
    auto same = renamePath(t / "report.TXT", " report.TXT ");
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, t / "report.TXT");

    // "x/y:z" keeps only its last component, and ':' becomes '_', giving "y_z".
    auto cleaned = renamePath(t / "report.TXT", "x/y:z");
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned, t / "y_z");

    // Leading "../.." components are stripped, so the file stays in t as "escaped".
    auto escape = renamePath(t / "y_z", "../../escaped");
    ASSERT_TRUE(escape);
    EXPECT_EQ(*escape, t / "escaped");

    struct Bad {
        std::string path, name, error;
    };
    // "..." and blank names clean to empty. A failed rename names both source and target, as
    // "rename <from> <to>: <reason>".
    const Bad bad[] = {
        {"", "x", "empty path"},
        {t / "escaped", "...", "empty name"},
        {t / "escaped", "  ", "empty name"},
        {t / "missing", "x", "rename " + (t / "missing") + " " + (t / "x") + ": no such file or directory"},
    };
    for (const auto& b : bad) {
        auto r = renamePath(b.path, b.name);
        ASSERT_FALSE(r) << b.path << " " << b.name;
        EXPECT_EQ(r.error().text(), b.error);
    }
}

}  // namespace
}  // namespace velkor
