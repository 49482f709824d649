#include "update/progress_redraw_pacing.hpp"

#include "update/progress.hpp"
#include "testing/case_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t unknown = ~0ull;

TEST(ProgressPicture, ChangesOnlyWithTheStatusLineOrTheBarsWidth)
{
    EXPECT_EQ(progress_picture_of(verifying, 0, 0), (progress_picture{verifying, false, 0}));
    EXPECT_EQ(progress_picture_of(waiting, 1, 2), (progress_picture{waiting, true, 150}));
    EXPECT_EQ(progress_picture_of(updating, 5, unknown), (progress_picture{updating, true, 0}));
    // A 300-pixel bar over 3,000 bytes: ten bytes make one pixel.
    EXPECT_EQ(progress_picture_of(updating, 10, 3000), progress_picture_of(updating, 19, 3000));
    EXPECT_NE(progress_picture_of(updating, 19, 3000), progress_picture_of(updating, 20, 3000));
    EXPECT_NE(progress_picture_of(verifying, 1, 2), progress_picture_of(updating, 1, 2));
    EXPECT_NE(progress_picture_of(updating, 0, 0), progress_picture_of(updating, 0, 1));
}

// One step: a report at a time, or the timer firing at a time.
struct step {
    int at_ms;
    bool timer;
    std::int32_t status;
    std::uint64_t current;
    std::uint64_t total;
    redraw_action expected;      // for a report
    bool expected_redraw = false; // for the timer
    int due_ms = -1;             // for redraw_later: when the timer is due
};

step report(int at, std::int32_t status, std::uint64_t current, std::uint64_t total, redraw_action expected,
            int due = -1)
{
    return {at, false, status, current, total, expected, false, due};
}

step timer(int at, bool redraws)
{
    return {at, true, 0, 0, 0, redraw_action::none, redraws};
}

struct pacing_case : test_support::named_case {
    std::vector<step> steps;
};

class RedrawPacing : public testing::TestWithParam<pacing_case> {};

TEST_P(RedrawPacing, RepaintsOnlyChangesAtMostOncePerInterval)
{
    redraw_pacing pacing(milliseconds(50));
    const std::chrono::steady_clock::time_point origin{std::chrono::hours(1)};
    int index = 0;
    for (const step& s : GetParam().steps) {
        const auto now = origin + milliseconds(s.at_ms);
        if (s.timer) {
            EXPECT_EQ(pacing.deadline_reached(now), s.expected_redraw) << "step " << index;
        } else {
            EXPECT_EQ(pacing.report(progress_picture_of(s.status, s.current, s.total), now), s.expected)
                << "step " << index;
            if (s.expected == redraw_action::redraw_later) {
                EXPECT_EQ(pacing.due(), origin + milliseconds(s.due_ms)) << "step " << index;
            }
        }
        ++index;
    }
}

constexpr auto none = redraw_action::none;
constexpr auto now = redraw_action::redraw_now;
constexpr auto later = redraw_action::redraw_later;

INSTANTIATE_TEST_SUITE_P(
    Sequences, RedrawPacing,
    testing::Values(
        pacing_case{"FirstReportDrawsAtOnce", {report(0, verifying, 0, 0, now)}},
        pacing_case{"SamePictureAgainDrawsNothingHoweverLate",
                    {report(0, updating, 0, 3000, now), report(5, updating, 9, 3000, none),
                     report(5000, updating, 9, 3000, none)}},
        pacing_case{"ChangeAfterTheIntervalDrawsAtOnce",
                    {report(0, updating, 0, 3000, now), report(50, updating, 10, 3000, now),
                     report(170, updating, 20, 3000, now)}},
        // Chunks every millisecond: one repaint now, one put off to the end
        // of the interval for all that came meanwhile, and the timer draws it.
        pacing_case{"BurstIsPutOffOnceAndTheTimerDrawsTheLatest",
                    {report(0, updating, 0, 3000, now), report(1, updating, 10, 3000, later, 50),
                     report(2, updating, 20, 3000, none), report(3, updating, 30, 3000, none), timer(50, true),
                     report(60, updating, 40, 3000, later, 100), timer(100, true), timer(150, false)}},
        // The last report of a burst reaches the screen although nothing follows
        // it: the status change to `waiting` before the server answers.
        pacing_case{"LastStateIsDrawnWhenNoReportFollows",
                    {report(0, verifying, 1, 3, now), report(10, verifying, 2, 3, later, 50),
                     report(20, waiting, 1, 2, none), timer(50, true)}},
        // Back to what the screen shows before the timer: nothing to draw.
        pacing_case{"ReturnToTheDrawnPictureCancelsThePutOffRepaint",
                    {report(0, updating, 0, 3000, now), report(10, updating, 10, 3000, later, 50),
                     report(20, updating, 0, 3000, none), timer(50, false)}},
        // A report after the due time comes before the timer does: drawn at
        // once, and the late timer finds nothing left.
        pacing_case{"ReportAfterTheDueTimeDrawsAndTheLateTimerDoesNothing",
                    {report(0, updating, 0, 3000, now), report(10, updating, 10, 3000, later, 50),
                     report(55, updating, 20, 3000, now), timer(56, false)}},
        // The interval counts from the timer's repaint, not from the report.
        pacing_case{"IntervalCountsFromTheTimersRepaint",
                    {report(0, updating, 0, 3000, now), report(10, updating, 10, 3000, later, 50),
                     timer(70, true), report(100, updating, 20, 3000, later, 120), timer(120, true)}},
        // An unknown length: the bar's fill stays 0, so a whole reply of
        // chunks repaints once.
        pacing_case{"UnknownTotalRepaintsOnlyOnce",
                    {report(0, updating, 16384, unknown, now), report(100, updating, 1 << 20, unknown, none),
                     report(900, updating, 1 << 30, unknown, none)}}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
