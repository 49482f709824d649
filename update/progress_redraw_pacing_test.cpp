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

// One step: a report at a time, or the end of the reports.
struct step {
    int at_ms;
    bool end;
    std::int32_t status;
    std::uint64_t current;
    std::uint64_t total;
    bool redraws;
};

step report(int at, std::int32_t status, std::uint64_t current, std::uint64_t total, bool redraws)
{
    return {at, false, status, current, total, redraws};
}

step end(bool redraws)
{
    return {0, true, 0, 0, 0, redraws};
}

struct pacing_case : test_support::named_case {
    std::vector<step> steps;
};

class RedrawPacing : public testing::TestWithParam<pacing_case> {};

TEST_P(RedrawPacing, RepaintsOnlyChangesAndABarAtMostOncePerInterval)
{
    redraw_pacing pacing(milliseconds(50));
    const std::chrono::steady_clock::time_point origin{std::chrono::hours(1)};
    int index = 0;
    for (const step& s : GetParam().steps) {
        const bool redrew = s.end ? pacing.flush()
                                  : pacing.report(progress_picture_of(s.status, s.current, s.total),
                                                  origin + milliseconds(s.at_ms));
        EXPECT_EQ(redrew, s.redraws) << "step " << index;
        ++index;
    }
}

constexpr bool drawn = true;
constexpr bool skipped = false;

INSTANTIATE_TEST_SUITE_P(
    Sequences, RedrawPacing,
    testing::Values(
        pacing_case{"FirstReportDrawsAtOnce", {report(0, verifying, 0, 0, drawn), end(skipped)}},
        pacing_case{"SamePictureAgainDrawsNothingHoweverLate",
                    {report(0, updating, 0, 3000, drawn), report(5, updating, 9, 3000, skipped),
                     report(5000, updating, 9, 3000, skipped), end(skipped)}},
        pacing_case{"NewBarAfterTheIntervalDrawsAtOnce",
                    {report(0, updating, 0, 3000, drawn), report(50, updating, 10, 3000, drawn),
                     report(170, updating, 20, 3000, drawn)}},
        // Chunks every millisecond: the next report after the interval draws
        // what the skipped ones showed, and the interval counts from there.
        pacing_case{"BurstDrawsOncePerIntervalWithTheLatestBar",
                    {report(0, updating, 0, 3000, drawn), report(1, updating, 10, 3000, skipped),
                     report(2, updating, 20, 3000, skipped), report(50, updating, 30, 3000, drawn),
                     report(60, updating, 40, 3000, skipped), report(99, updating, 50, 3000, skipped),
                     report(100, updating, 60, 3000, drawn), end(skipped)}},
        // A new status line never waits: the change to `waiting` before the
        // server answers shows at once, however soon it comes.
        pacing_case{"NewStatusDrawsAtOnceInsideTheInterval",
                    {report(0, verifying, 1, 3, drawn), report(10, verifying, 2, 3, skipped),
                     report(20, waiting, 1, 2, drawn), report(21, updating, 0, 3000, drawn), end(skipped)}},
        // Nothing follows a held-back bar: the end draws it, once.
        pacing_case{"EndDrawsTheHeldBackBar",
                    {report(0, updating, 0, 3000, drawn), report(10, updating, 1500, 3000, skipped), end(drawn),
                     end(skipped)}},
        // Back to what the screen shows: nothing is held back any more.
        pacing_case{"ReturnToTheDrawnPictureLeavesNothingToDraw",
                    {report(0, updating, 0, 3000, drawn), report(10, updating, 10, 3000, skipped),
                     report(20, updating, 0, 3000, skipped), end(skipped)}},
        // An unknown length: the bar's fill stays 0, so a whole reply of
        // chunks repaints once.
        pacing_case{"UnknownTotalRepaintsOnlyOnce",
                    {report(0, updating, 16384, unknown, drawn), report(100, updating, 1 << 20, unknown, skipped),
                     report(900, updating, 1 << 30, unknown, skipped), end(skipped)}}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
