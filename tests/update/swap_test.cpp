#include <gtest/gtest.h>

#include <map>

#include "update/swap.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

// Files as a map of path → content and mode; processes as a list of starts.
struct FakeSystem : swapSystem {
    std::map<fs::path, std::pair<std::string, unsigned>> files;
    bool exits = true;
    int failMovesFrom = 0;  // how many moves from `failFrom` fail
    fs::path failFrom;
    Status confirm;
    std::vector<std::string> ops;
    int sleeps = 0;
    std::vector<std::string> lines;

    bool waitExit(long, std::chrono::milliseconds) override { return exits; }
    bool exists(const fs::path& p) override { return files.count(p) > 0; }
    Status move(const fs::path& from, const fs::path& to) override {
        if (from == failFrom && failMovesFrom > 0) {
            --failMovesFrom;
            return Error("rename " + from.string() + ": busy");
        }
        if (!files.count(from)) return Error("rename " + from.string() + ": missing");
        files[to] = files[from];
        files.erase(from);
        ops.push_back("move " + from.filename().string() + " " + to.filename().string());
        return {};
    }
    Status copyMode(const fs::path& from, const fs::path& to) override {
        files[to].second = files[from].second;
        return {};
    }
    Status remove(const fs::path& p) override {
        files.erase(p);
        ops.push_back("remove " + p.filename().string());
        return {};
    }
    Status startConfirmed(const fs::path& exe, const std::vector<std::string>& args, const std::string& note,
                          std::chrono::milliseconds) override {
        ops.push_back("startConfirmed " + files[exe].first + " " + args.at(0) + " (" + note + ")");
        return confirm;
    }
    Status start(const fs::path& exe, const std::vector<std::string>& args, const std::string& note) override {
        ops.push_back("start " + files[exe].first + " " + args.at(0) + " (" + note + ")");
        return {};
    }
    void sleep(std::chrono::milliseconds) override { ++sleeps; }
    void log(const std::string& line) override { lines.push_back(line); }
};

swapPlan plan() {
    swapPlan p;
    p.pid = 77;
    p.files = updateFilesFor("/opt/velkor/velkor");
    p.restartArgs = {"-gui"};
    return p;
}

FakeSystem withBuilds() {
    FakeSystem s;
    s.files["/opt/velkor/velkor"] = {"old", 0750};
    s.files["/opt/velkor/velkor_agent_new"] = {"new", 0644};
    return s;
}

TEST(Swap, Files) {
    auto f = updateFilesFor("/opt/velkor/velkor");
    EXPECT_EQ(f.next, "/opt/velkor/velkor_agent_new");
    EXPECT_EQ(f.old, "/opt/velkor/velkor_agent_old");
}

TEST(Swap, UpdaterArgumentsRoundTrip) {
    swapPlan p = plan();
    p.files = updateFilesFor("/home/o'brien/my apps/velkor");
    p.restartArgs = {"-gui", "-broker", "http://b/ it's"};
    auto args = updaterArgs(p);
    EXPECT_EQ(args.front(), kUpdaterModeFlag);
    auto back = parseUpdaterArgs(args);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->pid, 77);
    EXPECT_EQ(back->files.exe, p.files.exe);
    EXPECT_EQ(back->files.next, p.files.next);
    EXPECT_EQ(back->files.old, p.files.old);
    EXPECT_EQ(back->restartArgs, p.restartArgs);

    for (const auto& bad : std::vector<std::vector<std::string>>{
             {},
             {kUpdaterModeFlag, "77", "/a", "/b", "/c"},
             {kUpdaterModeFlag, "x", "/a", "/b", "/c", "--"},
             {kUpdaterModeFlag, "-1", "/a", "/b", "/c", "--"},
             {kUpdaterModeFlag, "77", "a", "/b", "/c", "--"},
             {kUpdaterModeFlag, "77", "/a", "/b", "/c", "-gui"},
         })
        EXPECT_FALSE(parseUpdaterArgs(bad).ok());
}

TEST(Swap, InstallsAndRemovesTheOldBuild) {
    FakeSystem s = withBuilds();
    EXPECT_EQ(runSwap(plan(), s), swapOutcome::installed);
    EXPECT_EQ(s.ops, (std::vector<std::string>{"move velkor velkor_agent_old", "move velkor_agent_new velkor",
                                               "startConfirmed new -gui (update installed)", "remove velkor_agent_old"}));
    EXPECT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files["/opt/velkor/velkor"], std::make_pair(std::string("new"), 0750u));  // the old mode
}

TEST(Swap, FailedStartPutsTheOldBuildBack) {
    FakeSystem s = withBuilds();
    s.confirm = Error("exit status 1");
    EXPECT_EQ(runSwap(plan(), s), swapOutcome::putBack);
    EXPECT_EQ(s.ops, (std::vector<std::string>{
                         "move velkor velkor_agent_old", "move velkor_agent_new velkor",
                         "startConfirmed new -gui (update installed)", "remove velkor", "move velkor_agent_old velkor",
                         "start old -gui (update failed: the new build did not start: exit status 1)"}));
    EXPECT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files["/opt/velkor/velkor"].first, "old");
}

TEST(Swap, BusyRenamesAreRetried) {
    FakeSystem s = withBuilds();
    s.failFrom = "/opt/velkor/velkor";
    s.failMovesFrom = 5;
    EXPECT_EQ(runSwap(plan(), s), swapOutcome::installed);
    EXPECT_EQ(s.sleeps, 5);
}

TEST(Swap, ExecutableThatStaysBusyIsLeftAlone) {
    FakeSystem s = withBuilds();
    s.failFrom = "/opt/velkor/velkor";
    s.failMovesFrom = 1000;
    EXPECT_EQ(runSwap(plan(), s), swapOutcome::notStarted);
    EXPECT_EQ(s.sleeps, kMoveAttempts - 1);
    EXPECT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files["/opt/velkor/velkor"].first, "old");
    EXPECT_EQ(s.ops.back().rfind("start old -gui (update failed: rename", 0), 0u) << s.ops.back();
}

TEST(Swap, NewBuildThatCannotMoveInPutsTheOldBack) {
    FakeSystem s = withBuilds();
    s.failFrom = "/opt/velkor/velkor_agent_new";
    s.failMovesFrom = 1000;
    EXPECT_EQ(runSwap(plan(), s), swapOutcome::putBack);
    EXPECT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files["/opt/velkor/velkor"].first, "old");
}

TEST(Swap, ApplicationThatDoesNotExit) {
    FakeSystem s = withBuilds();
    s.exits = false;
    EXPECT_EQ(runSwap(plan(), s), swapOutcome::notStarted);
    EXPECT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files["/opt/velkor/velkor"].first, "old");
    EXPECT_EQ(s.ops, (std::vector<std::string>{"remove velkor_agent_new"}));
}

TEST(Swap, MissingDownload) {
    FakeSystem s = withBuilds();
    s.files.erase("/opt/velkor/velkor_agent_new");
    EXPECT_EQ(runSwap(plan(), s), swapOutcome::notStarted);
    EXPECT_TRUE(s.ops.empty());
}

}  // namespace
}  // namespace velkor
