// The exit deadline: the last resort of a quitting application whose stop hung.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/exit_deadline.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

// A process that would otherwise stay 20 s (a hung stop) ends at the first deadline armed,
// with code 0 and the line that says why; a later, longer deadline does not move it.
TEST(ExitDeadline, EndsAHungProcessAtTheFirstDeadlineWithCodeZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            armExitDeadline(100ms);
            armExitDeadline(60s);
            std::thread hung([] { std::this_thread::sleep_for(20s); });
            hung.join();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "exit: still running 100 ms after the quit; ending the process");
}

}  // namespace
}  // namespace velkor
