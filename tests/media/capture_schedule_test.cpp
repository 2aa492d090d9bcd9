// When the capture on change grabs: sequences of changes and clock readings against the grabs
// they must give.
#include "media/capture_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velkor::media;

namespace {

// Steps are written in milliseconds and multiplied by this to get the nanoseconds that the
// schedule takes and reports.
constexpr int64_t kMs = 1'000'000;

// One step: at `atMs`, optionally a change is seen, then the schedule is asked; when a grab is
// due it is taken at once.
struct step {
    int64_t atMs;
    bool change;
    // This is the reason due() must return at atMs. none means no grab is taken in this step.
    GrabReason want;
    int64_t nextDueMs;  // nextDueNs() after the step (-1: not checked)
};

// Turns a reason into text so that a mismatch prints a readable name. "?" covers any value outside
// the four cases.
const char* name(GrabReason r) {
    switch (r) {
        case GrabReason::none: return "none";
        case GrabReason::first: return "first";
        case GrabReason::change: return "change";
        case GrabReason::refresh: return "refresh";
    }
    return "?";
}

}  // namespace

TEST(CaptureSchedule, ChangesIntervalsAndRefreshTable) {
    using R = GrabReason;
    struct tc {
        const char* name;
        int64_t minMs, refreshMs;
        std::vector<step> steps;
    };
    // Trace of the third case: the grab at 0 sets the next due time to 0+500. The change at 10 is
    // held until 0+66, and the grab at 66 moves the next due time to 66+500=566. In the case with
    // a 40 ms refresh and a 100 ms minimum, the refresh is raised to 100.
    const tc cases[] = {
        {"the first picture at once, change or not", 66, 500, {{0, false, R::first, 500}}},
        {"a change after a quiet spell is grabbed at once",
         66,
         500,
         {{0, false, R::first, 500}, {200, false, R::none, 500}, {300, true, R::change, 800}}},
        {"a change too soon waits for the minimum interval",
         66,
         500,
         {{0, false, R::first, 500}, {10, true, R::none, 66}, {65, false, R::none, 66}, {66, false, R::change, 566}}},
        {"changes while waiting are coalesced into one grab",
         66,
         500,
         {{0, false, R::first, 500},
          {5, true, R::none, 66},
          {20, true, R::none, 66},
          {50, true, R::none, 66},
          {70, false, R::change, 570},
          {80, false, R::none, 570}}},
        {"a busy screen is grabbed at the ceiling rate",
         66,
         500,
         {{0, true, R::first, 500},
          {33, true, R::none, 66},
          {66, true, R::change, 566},
          {99, true, R::none, 132},
          {132, true, R::change, 632}}},
        {"an idle screen is grabbed every refresh",
         66,
         500,
         {{0, false, R::first, 500}, {499, false, R::none, 500}, {500, false, R::refresh, 1000}, {1000, false, R::refresh, 1500}}},
        {"a change made during the refresh's grab is grabbed next",
         66,
         500,
         {{0, false, R::first, 500}, {500, false, R::refresh, 1000}, {510, true, R::none, 566}, {566, false, R::change, 1066}}},
        {"a refresh shorter than the interval is raised to it",
         100,
         40,
         {{0, false, R::first, 100}, {40, false, R::none, 100}, {100, false, R::refresh, 200}}},
        {"no interval: every change at once",
         0,
         500,
         {{0, false, R::first, 500}, {1, true, R::change, 501}, {1, true, R::change, 501}}},
    };
    for (const auto& c : cases) {
        CaptureSchedule s(c.minMs * kMs, c.refreshMs * kMs);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const step& st = c.steps[i];
            const std::string where = std::string(c.name) + ", step " + std::to_string(i);
            // The change is reported before due() is asked, so a change seen in a step counts
            // toward a grab in that same step.
            if (st.change) s.changed();
            const int64_t now = st.atMs * kMs;
            const GrabReason got = s.due(now);
            EXPECT_EQ(name(got), std::string(name(st.want))) << where;
            // grabbed() is called only when a grab was due, as a caller taking it at once would.
            // The next due time is then measured from this moment.
            if (got != GrabReason::none) s.grabbed(now);
            // A negative expectation skips this check.
            if (st.nextDueMs >= 0) {
                EXPECT_EQ(s.nextDueNs(), st.nextDueMs * kMs) << where;
            }
        }
    }
}
