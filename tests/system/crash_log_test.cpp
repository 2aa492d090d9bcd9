/*
 * Tests the crash log. runGuarded runs a callable under a tag, returns the caught exception's
 * message, or nothing when the callable returns normally, and appends an entry to crash.log in the
 * app folder. Before each test the fixture isolates the user folders in a TempDir.
 */
#include "system/crash_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <stdexcept>

#include "core/fs.h"
#include "core/strings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace velkor;

namespace {

class CrashLogTest : public ::testing::Test {
protected:
    void SetUp() override { velkor::testing::isolateUserFolders(env, tmp.path()); }
    velkor::test::TempDir tmp;
    velkor::testing::ScopedEnv env;
};

// noinline keeps failDeep as its own stack frame when the exception is thrown.
[[gnu::noinline]] void failDeep() { throw std::runtime_error("index out of range [3] with length 2"); }

}  // namespace

TEST_F(CrashLogTest, TwoFaultsAppendTwoEntriesEachAfterAnEmptyLine) {
    auto first = runGuarded(kCrashTagMain, [] { failDeep(); });
    // A thrown value that is not a std::exception is reported as "unknown exception".
    auto second = runGuarded(kCrashTagClipboardSync, [] { throw 42; });
    auto none = runGuarded(kCrashTagClipboardGet, [] {});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "index out of range [3] with length 2");
    EXPECT_EQ(second.value_or(""), "unknown exception");
    EXPECT_FALSE(none.has_value());

    auto text = readFile(crashLogPath());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(crashLogPath(), tmp.path() / "appdata" / "velkor-agent" / "crash.log");
    // Each entry is a newline, then a bracketed timestamp with Z or an offset, then "panic(tag):
    // message". Group 2 captures that text.
    std::regex header(R"(\n\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\] ([^\n]*)\n)");
    std::vector<std::string> heads;
    for (std::sregex_iterator it(text->begin(), text->end(), header), end; it != end; ++it) heads.push_back((*it)[2]);
    ASSERT_EQ(heads.size(), 2u) << *text;
    EXPECT_EQ(heads[0], "panic(main): index out of range [3] with length 2");
    EXPECT_EQ(heads[1], "panic(clipboard_sync): unknown exception");
    EXPECT_TRUE(startsWith(*text, "\n["));
    // A stack follows each header.
    EXPECT_NE(text->find("TwoFaultsAppendTwoEntries"), std::string::npos) << *text;
    // The log must not contain the name currentStackTrace.
    EXPECT_EQ(text->find("currentStackTrace"), std::string::npos) << *text;

    struct stat st {};
    ASSERT_EQ(::stat(crashLogPath().c_str(), &st), 0);
    // Unlike the config file, the crash log is created readable by everyone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(CrashLogTest, UnwritableLogIsSilentlySkipped) {
    // A directory at the log path makes every write fail, yet both calls must return normally, and
    // runGuarded still reports the message.
    std::filesystem::create_directories(crashLogPath());  // a folder where the file should be
    writeCrashLog(kCrashTagClipboardSet, "boom");
    auto fault = runGuarded(kCrashTagClipboardTempDir, [] { throw std::logic_error("x"); });
    EXPECT_EQ(fault.value_or(""), "x");
}
