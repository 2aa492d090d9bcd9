// The Linux updater step on real files and processes: shell scripts stand in for the builds
// (a build confirms its start by writing to the descriptor in VELKOR_UPDATE_READY_FD).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/fs.h"
#include "support/temp_dir.h"
#include "update/update_platform.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

std::string script(const std::string& name, const std::string& body) {
    return "#!/bin/sh\necho \"" + name + " $1 [$VELKOR_UPDATE_RESULT]\" >> \"$(dirname \"$0\")/ran\"\n" + body + "\n";
}
const std::string kConfirms = "[ -z \"$VELKOR_UPDATE_READY_FD\" ] || eval \"echo ok >&$VELKOR_UPDATE_READY_FD\"";

// A process that ends by itself shortly: the application the updater waits for.
pid_t shortLivedProcess() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::usleep(200 * 1000);
        ::_exit(0);
    }
    return pid;
}

std::string waitForRan(const fs::path& dir, size_t lines) {
    for (int i = 0; i < 100; ++i) {
        std::string text = readFile(dir / "ran").valueOr("");
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return readFile(dir / "ran").valueOr("");
}

int runUpdater(const test::TempDir& dir) {
    pid_t app = shortLivedProcess();
    swapPlan plan{app, updateFilesFor(dir.path() / "velkor"), {"-gui"}};
    int rc = runUpdaterMode(updaterArgs(plan));
    int status = 0;
    ::waitpid(app, &status, 0);
    return rc;
}

TEST(LinuxSwap, InstallsKeepingTheMode) {
    test::TempDir dir;
    ASSERT_TRUE(writeFileAtomic(dir.path() / "velkor", script("old", kConfirms), 0750).ok());
    ASSERT_TRUE(writeFileAtomic(dir.path() / "velkor_agent_new", script("new", kConfirms), 0644).ok());
    EXPECT_EQ(runUpdater(dir), 0);
    EXPECT_EQ(waitForRan(dir.path(), 1), "new -gui [update installed]\n");
    EXPECT_EQ(readFile(dir.path() / "velkor").valueOr(""), script("new", kConfirms));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "velkor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_FALSE(fs::exists(dir.path() / "velkor_agent_old"));
    EXPECT_FALSE(fs::exists(dir.path() / "velkor_agent_new"));
}

TEST(LinuxSwap, BuildThatFailsToStartIsReplacedByTheOldOne) {
    for (const std::string& broken : {std::string("exit 3"), std::string("\x7f" "ELF not really")}) {
        test::TempDir dir;
        ASSERT_TRUE(writeFileAtomic(dir.path() / "velkor", script("old", kConfirms), 0755).ok());
        const std::string bad = broken[0] == '\x7f' ? broken : script("new", broken);
        ASSERT_TRUE(writeFileAtomic(dir.path() / "velkor_agent_new", bad, 0644).ok());
        EXPECT_EQ(runUpdater(dir), 1);
        std::string ran = waitForRan(dir.path(), broken[0] == '\x7f' ? 1 : 2);
        const std::string why = broken[0] == '\x7f' ? "exit status 127" : "exit status 3";
        EXPECT_NE(ran.find("old -gui [update failed: the new build did not start: " + why + "]"), std::string::npos) << ran;
        EXPECT_EQ(readFile(dir.path() / "velkor").valueOr(""), script("old", kConfirms));
        EXPECT_FALSE(fs::exists(dir.path() / "velkor_agent_old"));
        EXPECT_FALSE(fs::exists(dir.path() / "velkor_agent_new"));
    }
}

TEST(LinuxSwap, Replaceable) {
    test::TempDir dir;
    ASSERT_TRUE(writeFileAtomic(dir.path() / "velkor", "x", 0755).ok());
    EXPECT_TRUE(checkReplaceable(dir.path() / "velkor").ok());
    EXPECT_FALSE(checkReplaceable(dir.path() / "missing").ok());
    if (::geteuid() == 0) {
        // As root, a file of another user stands for one the package manager installed.
        ASSERT_EQ(::chown((dir.path() / "velkor").c_str(), 65534, 65534), 0);
        auto st = checkReplaceable(dir.path() / "velkor");
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().text().find("belongs to user 65534"), std::string::npos) << st.error().text();
    } else {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
        EXPECT_FALSE(checkReplaceable(dir.path() / "velkor").ok());
        ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    }
}

TEST(LinuxSwap, RunningArguments) {
    auto exe = runningExecutable();
    EXPECT_EQ(exe.filename(), "update_test");
}

}  // namespace
}  // namespace velkor
