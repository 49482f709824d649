/*
 * Checks the progress window's drawing by painting into an off-screen bitmap of the window's
 * logical size and sampling single pixels: the background for each server URL, the bar's fill and
 * track at fixed columns, the logo with its transparency, and what shows when the logo is missing
 * or not a picture. The fill width and status text functions are checked directly. One test opens
 * the real window, lets a second thread capture the screen once the first paint shows and then
 * close the window, and saves the capture.
 */
#include "update/progress_window.hpp"

#include "testing/case_name.hpp"
#include "testing/eventually.hpp"
#include "testing/painted_bitmap.hpp"
#include "testing/screen_test_support.hpp"
#include "ui/window.hpp"
#include "update/progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>

namespace quen::um::executables::updater {
namespace {

// Copies of the painter's colours, kept apart from it so that a changed colour there fails here
// instead of passing silently.
constexpr Gdiplus::ARGB fill = 0xFFF0F0F0;
constexpr Gdiplus::ARGB track = 0xFF323232;
constexpr Gdiplus::ARGB dark = 0xFF121212;
constexpr Gdiplus::ARGB red = 0xFFC81212;
constexpr Gdiplus::ARGB amber = 0xFFC8AF12;
constexpr Gdiplus::ARGB blue = 0xFF00A2E8;

// Inside the bar's row, and inside the logo: a point where the logo is opaque
// blue (its shield) and one where it is transparent (its corner).
constexpr int bar_row = 183;
// The logo is drawn with its top-left corner at (77, 25), so these points are offsets inside the
// 200 by 110 logo.
constexpr int logo_shield_x = 77 + 30;
constexpr int logo_shield_y = 25 + 55;
constexpr int logo_corner_x = 77 + 5;
constexpr int logo_corner_y = 25 + 5;

// The test executable's own module; the logo and the manifest resource are looked up in it.
HMODULE this_module()
{
    return GetModuleHandleW(nullptr);
}

class ProgressWindowPaint : public testing::Test {
protected:
    // GDI+ must be running before any bitmap, brush or font is made in a test.
    void SetUp() override { test_support::start_gdiplus_for_tests(); }

    // The paint into a bitmap of the window's logical size.
    std::unique_ptr<Gdiplus::Bitmap> paint(const progress_window_state& state)
    {
        // painted_bitmap takes a void*, hence the const_cast; paint_progress_window only reads the
        // state through it.
        return test_support::painted_bitmap(progress_window_width, progress_window_height, paint_progress_window,
                                            const_cast<progress_window_state*>(&state));
    }

    // Stores the three fields as a worker report would; everything runs on one thread here, so the
    // order of the stores does not matter.
    static void report(progress_window_state& state, std::int32_t status, std::uint64_t current, std::uint64_t total)
    {
        state.status = status;
        state.current = current;
        state.total = total;
    }
};

struct background_case : test_support::named_case {
    const char* base_url;
    Gdiplus::ARGB colour;
};

class ProgressBackground : public ProgressWindowPaint, public testing::WithParamInterface<background_case> {};

TEST_P(ProgressBackground, TellsTheServerByColour)
{
    progress_window_state state;
    state.settings.base_url = GetParam().base_url;
    // Checks the pure function and the painted pixels; (3, 3) and (336, 216) lie near opposite
    // corners of the 340 by 220 frame.
    EXPECT_EQ(progress_background_colour(state.settings.base_url), GetParam().colour);
    const auto frame = paint(state);
    EXPECT_EQ(test_support::pixel_at(*frame, 3, 3), GetParam().colour);
    EXPECT_EQ(test_support::pixel_at(*frame, 336, 216), GetParam().colour);
}

// These cases pin the rules of progress_background_colour: "-dev" beats "-stage" when both appear,
// a match inside a longer word still counts, and the search is case-sensitive, so upper-case "DEV"
// stays dark. The blue case depends on the local endpoint's host being part of that URL.
INSTANTIATE_TEST_SUITE_P(
    Servers, ProgressBackground,
    testing::Values(background_case{"Development", "https://eu-dev.environments.example", red},
                    background_case{"DevelopmentBeforeStaging", "https://a-stage-dev.example", red},
                    background_case{"DevInsideALongerWord", "https://my-devices.example", red},
                    background_case{"Staging", "https://eu-stage.environments.example", amber},
                    background_case{"LocalEndpointHost", "http://127.0.0.1:49152", blue},
                    background_case{"Normal", "https://update.tarvendo.example", dark},
                    background_case{"OtherLetterCase", "https://EU-DEV.example", dark}),
    test_support::case_name());

struct bar_case : test_support::named_case {
    std::int32_t status;
    std::uint64_t current;
    std::uint64_t total;
    // Expected colours at x = 21, 169, 171 and 318 in the bar's row.
    std::array<Gdiplus::ARGB, 4> row;
};

class ProgressBar : public ProgressWindowPaint, public testing::WithParamInterface<bar_case> {};

TEST_P(ProgressBar, FillsCurrentOfTotal)
{
    progress_window_state state;
    state.settings.base_url = "https://update.tarvendo.example";
    // The dark development-free URL keeps the background at the normal colour, so the cases
    // compare against dark outside the bar.
    report(state, GetParam().status, GetParam().current, GetParam().total);
    const auto frame = paint(state);
    const std::array<int, 4> xs = {21, 169, 171, 318};
    for (std::size_t i = 0; i < xs.size(); ++i) {
        EXPECT_EQ(test_support::pixel_at(*frame, xs[i], bar_row), GetParam().row[i]) << "x = " << xs[i];
    }
    // The bar is 7 pixels high and ends at x = 320.
    EXPECT_EQ(test_support::pixel_at(*frame, 21, 187), dark);
    EXPECT_EQ(test_support::pixel_at(*frame, 321, bar_row), dark);
}

// WaitingIsOneOfTwo fills 150 pixels, columns 20 to 169, so 21 and 169 are fill and 171 and 318
// track. The largest total makes 5000 truncate to a width of 0, leaving the track alone; a total
// of 0 draws no bar at all.
INSTANTIATE_TEST_SUITE_P(
    Counts, ProgressBar,
    testing::Values(bar_case{"BeforeAnyReport", verifying, 0, 0, {dark, dark, dark, dark}},
                    bar_case{"WaitingIsOneOfTwo", waiting, 1, 2, {fill, fill, track, track}},
                    bar_case{"UnknownTotalShowsTheTrackOnly", updating, 5000, ~std::uint64_t{0},
                             {track, track, track, track}},
                    bar_case{"CurrentEqualToTotalFillsTheTrack", updating, 7, 7, {fill, fill, fill, fill}}),
    test_support::case_name());

TEST(ProgressFill, TruncatesTowardZero)
{
    EXPECT_EQ(progress_fill_width(1, 2), 150);
    EXPECT_EQ(progress_fill_width(1, 3), 100);
    EXPECT_EQ(progress_fill_width(2, 3), 200);
    EXPECT_EQ(progress_fill_width(5000, ~std::uint64_t{0}), 0);
    // A current above its total widens the fill past the track's 300 pixels.
    EXPECT_EQ(progress_fill_width(3, 2), 450) << "not clamped to the track";
}

TEST(ProgressStatusText, NamesEachState)
{
    EXPECT_EQ(std::wstring(progress_status_text(verifying)), L"Verifying...");
    EXPECT_EQ(std::wstring(progress_status_text(updating)), L"Updating...");
    // 7 and -1 lie outside the known statuses and both fall to the default text.
    EXPECT_EQ(std::wstring(progress_status_text(7)), L"Confused...");
    EXPECT_EQ(std::wstring(progress_status_text(-1)), L"Confused...");
    // Waiting tells jokes, chosen anew each time: over many draws more than
    // one of them comes up, and each is one of the nine.
    std::vector<std::wstring> seen;
    // With 9 equally likely jokes, all 200 draws coming out the same has a chance of 9^-199, so
    // the more-than-one check below does not fail by chance.
    for (int i = 0; i < 200; ++i) {
        const std::wstring joke = progress_status_text(waiting);
        // Every joke ends in "...", so this and the check below only confirm that the line came
        // from the joke list.
        EXPECT_EQ(joke.substr(joke.size() - 3), L"...");
        EXPECT_NE(joke, L"Confused...");
        if (std::find(seen.begin(), seen.end(), joke) == seen.end()) {
            seen.push_back(joke);
        }
    }
    EXPECT_GT(seen.size(), 1u);
    EXPECT_LE(seen.size(), 9u);
}

// The staging URL gives an amber background, so a transparent logo pixel reads as amber and cannot
// be mistaken for the dark default.
TEST_F(ProgressWindowPaint, LogoIsDrawnAtItsOwnSizeWithItsTransparency)
{
    progress_window_state state;
    state.settings.base_url = "https://eu-stage.example";
    state.logo = load_png_resource(this_module(), progress_logo_resource, progress_logo_resource_type);
    ASSERT_NE(state.logo, nullptr);
    ASSERT_EQ(state.logo->GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(state.logo->GetWidth(), 200u);
    EXPECT_EQ(state.logo->GetHeight(), 110u);
    // Without an alpha pixel format the logo's corner would be opaque and hide the background.
    EXPECT_TRUE(Gdiplus::IsAlphaPixelFormat(state.logo->GetPixelFormat()));

    const auto frame = paint(state);
    const Gdiplus::ARGB shield = test_support::pixel_at(*frame, logo_shield_x, logo_shield_y);
    // Each channel is compared with a tolerance of 3 rather than exactly.
    EXPECT_NEAR(static_cast<int>((shield >> 16) & 0xFF), 47, 3);
    EXPECT_NEAR(static_cast<int>((shield >> 8) & 0xFF), 125, 3);
    EXPECT_NEAR(static_cast<int>(shield & 0xFF), 225, 3);
    EXPECT_EQ(test_support::pixel_at(*frame, logo_corner_x, logo_corner_y), amber);
}

TEST_F(ProgressWindowPaint, MissingOrUndecodableLogoLeavesTheBackground)
{
    // An identifier with no resource makes find_resource_bytes fail, so the loader returns null
    // and paint skips the logo.
    EXPECT_EQ(load_png_resource(this_module(), 4711, progress_logo_resource_type), nullptr);
    progress_window_state state;
    state.settings.base_url = "https://update.tarvendo.example";
    EXPECT_EQ(test_support::pixel_at(*paint(state), logo_shield_x, logo_shield_y), dark);

    // The manifest is a resource, but no picture: a bitmap without an image.
    state.logo = load_png_resource(this_module(), 1, MAKEINTRESOURCEW(24));
    ASSERT_NE(state.logo, nullptr);
    EXPECT_NE(state.logo->GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(test_support::pixel_at(*paint(state), logo_shield_x, logo_shield_y), dark);
}

// The window itself on the screen, as the sequence shows it, kept as a
// picture for people to look at.
TEST_F(ProgressWindowPaint, OnScreenWithLogoTextAndBar)
{
    progress_window_state state;
    state.settings.base_url = "https://update.tarvendo.example";
    state.logo = load_png_resource(this_module(), progress_logo_resource, progress_logo_resource_type);
    report(state, waiting, 1, 2);
    // The default paint callback is used, with the state itself as user data.
    window progress(progress_window_config(&state));

    std::unique_ptr<Gdiplus::Bitmap> shot;
    // show_window runs on this thread while the viewer, on a second thread, waits for the window,
    // captures it and sends WM_CLOSE; the join comes right after, so shot is set before it is
    // read.
    std::thread viewer([&] {
        // If no window appears within 10000 ms, shot stays null and the ASSERT_NE below fails the
        // test.
        const HWND handle = test_support::wait_for_process_window(GetCurrentProcessId(), 10000);
        if (handle == nullptr) {
            return;
        }
        RECT rect{};
        GetWindowRect(handle, &rect);
        // The first paint is done once nothing is left to paint, and on the
        // screen once its background shows there.
        test_support::eventually(
            [&] {
                if (!test_support::window_is_ready_for_input(handle)) {
                    return false;
                }
                shot = test_support::capture_screen(rect);
                // The alpha byte is forced to opaque before comparing, because only the colour
                // channels of a screen capture are meaningful.
                return (test_support::pixel_at(*shot, 3, 3) | 0xFF000000) == dark;
            },
            std::chrono::seconds(10));
        // SendMessageW from this thread waits until the window thread has handled the close.
        SendMessageW(handle, WM_CLOSE, 0, 0);
    });
    show_window(progress, this_module());
    viewer.join();

    ASSERT_NE(shot, nullptr);
    test_support::save_png(*shot, test_support::test_artifacts_folder() / L"progress_window.png");
    // The captured window rectangle has the configured width of 340, so the window's outer size
    // equals its logical size and the pixel coordinates match the off-screen tests.
    ASSERT_EQ(shot->GetWidth(), static_cast<UINT>(progress_window_width));
    EXPECT_EQ(test_support::pixel_at(*shot, 3, 3) | 0xFF000000, dark);
    // With 1 of 2 the fill ends at x = 169, so x = 100 lies in the fill and x = 250 in the track.
    EXPECT_EQ(test_support::pixel_at(*shot, 100, bar_row) | 0xFF000000, fill);
    EXPECT_EQ(test_support::pixel_at(*shot, 250, bar_row) | 0xFF000000, track);
    // Some of the status line's pixels are the text colour's.
    int text_pixels = 0;
    // The scanned area matches the rectangle that the status line is drawn in; more than 20 pixels
    // off the background means some text was drawn.
    for (int x = 20; x < 320; ++x) {
        for (int y = 150; y < 170; ++y) {
            text_pixels += (test_support::pixel_at(*shot, x, y) | 0xFF000000) != dark ? 1 : 0;
        }
    }
    EXPECT_GT(text_pixels, 20);
}

} // namespace
} // namespace quen::um::executables::updater
