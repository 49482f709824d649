/*
 * Tests the message dialog's callbacks by painting them into bitmaps and checking pixels, and
 * checks the real modal dialog with pointer input sent from a second thread. The layout tests
 * rebuild the button row's positions by hand, then check every pixel along rows through the
 * buttons. The measure tests render at the measured size and find the text's ink bands, checking
 * margins, centring and width. The on-screen test records colours read from the screen and click
 * counts in the second thread, then asserts on them after the join.
 */
#include "ui/message_dialog.hpp"

#include "testing/case_name.hpp"
#include "testing/eventually.hpp"
#include "testing/painted_bitmap.hpp"
#include "testing/screen_test_support.hpp"
#include "testing/ui/dialog_colours_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cmath>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quen::um::executables::updater {
namespace {

using test_support::pixel_at;

using namespace test_support::dialog_colours;

void no_action(window&) {}

// Every button is labelled "OK" and has no action, so only the message and the number of buttons
// vary.
message_dialog dialog_with(const wchar_t* message, std::size_t buttons)
{
    message_dialog dialog;
    dialog.message = localized_text(localized_text_literal{message});
    for (std::size_t i = 0; i < buttons; ++i) {
        dialog.buttons.emplace_back(localized_text_literal{L"OK"}, no_action);
    }
    return dialog;
}

std::unique_ptr<Gdiplus::Bitmap> render(message_dialog& dialog, int width, int height)
{
    return test_support::painted_bitmap(width, height, message_dialog_paint, &dialog);
}

measured_size measure(message_dialog& dialog)
{
    // The 1x1 bitmap only provides a Graphics object for MeasureString. Its size has no effect on
    // the result.
    Gdiplus::Bitmap surface(1, 1, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&surface);
    return message_dialog_measure(graphics, &dialog);
}

// Inked rows and columns of a region: what the text put there.
struct ink_band {
    int top;
    int bottom; // exclusive
    int left;
    int right; // exclusive
};

// Rows are scanned from top to bottom. A row is inked when any pixel in it differs from
// background. Consecutive inked rows form one band, whose left and right are the widest over its
// rows. A clean row ends the band, so two text lines with an empty line between them give two
// bands.
std::vector<ink_band> ink_bands(Gdiplus::Bitmap& bitmap, int left, int top, int right, int bottom,
                                Gdiplus::ARGB background)
{
    std::vector<ink_band> bands;
    bool in_band = false;
    for (int y = top; y < bottom; ++y) {
        int row_left = right;
        int row_right = left;
        for (int x = left; x < right; ++x) {
            if (pixel_at(bitmap, x, y) != background) {
                row_left = std::min(row_left, x);
                row_right = std::max(row_right, x + 1);
            }
        }
        // row_left starts at right and row_right at left, so they cross only when some pixel in
        // the row was inked.
        if (row_left < row_right) {
            if (!in_band) {
                bands.push_back({y, y + 1, row_left, row_right});
                in_band = true;
            }
            auto& band = bands.back();
            band.bottom = y + 1;
            band.left = std::min(band.left, row_left);
            band.right = std::max(band.right, row_right);
        } else {
            in_band = false;
        }
    }
    return bands;
}

class MessageDialogPaint : public testing::Test {
protected:
    void SetUp() override { test_support::start_gdiplus_for_tests(); }
};

// An empty message draws nothing, so the body pixels at (150, 40) are plain background.
TEST_F(MessageDialogPaint, DrawsOnePixelBorderAroundTheBody)
{
    auto dialog = dialog_with(L"", 1);
    auto bitmap = render(dialog, 300, 150);
    for (const auto& [x, y] : {std::pair{0, 0}, {299, 0}, {0, 149}, {299, 149}, {150, 0}, {0, 75}, {299, 75}}) {
        EXPECT_EQ(pixel_at(*bitmap, x, y), dialog_border) << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{1, 1}, {298, 1}, {1, 148}, {298, 148}, {150, 40}}) {
        EXPECT_EQ(pixel_at(*bitmap, x, y), dialog_background) << x << "," << y;
    }
}

struct button_row_case : test_support::named_case {
    int width;
    std::size_t buttons;
    std::vector<int> expected_starts;
};

class MessageDialogButtonRow : public MessageDialogPaint, public testing::WithParamInterface<button_row_case> {};

// Along a row through the buttons (above their labels), every pixel is a
// button's, the body's or the border's, exactly where the layout says.
TEST_P(MessageDialogButtonRow, ButtonsSitWhereTheRowPutsThem)
{
    const auto& param = GetParam();
    constexpr int height = 150;
    auto dialog = dialog_with(L"", param.buttons);
    auto bitmap = render(dialog, param.width, height);
    // Height 150 puts the button rows at 90 to 119. The checked rows 90 and 119 are the first and
    // last rows inside a button.
    for (const int y : {height - 60, height - 58, height - 31}) {
        for (int x = 0; x < param.width; ++x) {
            const bool on_button = std::any_of(param.expected_starts.begin(), param.expected_starts.end(),
                                               [&](int start) { return start <= x && x < start + 100; });
            // A button's fill wins over the border, because button pixels take precedence here. A
            // cut-off button at x = 0 therefore shows grey there.
            const Gdiplus::ARGB expected = on_button                            ? dialog_grey
                                           : (x == 0 || x == param.width - 1) ? dialog_border
                                                                              : dialog_background;
            ASSERT_EQ(pixel_at(*bitmap, x, y), expected) << "x " << x << ", y " << y;
        }
    }
    for (const int start : param.expected_starts) {
        const int x = start + 50;
        // Rows 89 and 120 lie just outside the button, which checks the top edge as inside and the
        // bottom edge as outside.
        EXPECT_EQ(pixel_at(*bitmap, x, height - 61), dialog_background) << "above the button at " << start;
        EXPECT_EQ(pixel_at(*bitmap, x, height - 30), dialog_background) << "below the button at " << start;
    }
}

// 80 wide with one button gives a start of -10. The button spans -10 to 89, so it runs past both
// sides of the window.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MessageDialogButtonRow,
    testing::Values(button_row_case{"OneButtonCentred", 300, 1, {100}},
                    button_row_case{"TwoButtonsStartAt45And155", 300, 2, {45, 155}},
                    button_row_case{"OddRemainderTakesTheFloorOfTheHalf", 301, 2, {45, 155}},
                    button_row_case{"NarrowDialogCutsTheButtonOnBothSides", 80, 1, {-10}}),
    test_support::case_name());

struct button_state_case : test_support::named_case {
    Gdiplus::PointF mouse;
    Gdiplus::PointF press;
    Gdiplus::ARGB expected;
};

class MessageDialogButtonState : public MessageDialogPaint, public testing::WithParamInterface<button_state_case> {};

TEST_P(MessageDialogButtonState, FillFollowsPointerAndPress)
{
    // 300 x 150 with one button: the button is (100, 90, 100, 30).
    auto dialog = dialog_with(L"", 1);
    dialog.mouse = GetParam().mouse;
    dialog.press = GetParam().press;
    auto bitmap = render(dialog, 300, 150);
    // (102, 92) lies inside the button at (100, 90, 100, 30), clear of the label.
    EXPECT_EQ(pixel_at(*bitmap, 102, 92), GetParam().expected);
}

// The edge cases follow lies_in: (100, 90) is inside, while x = 200 and y = 120 equal the right
// and bottom limits and so are outside. A press outside the button at (50, 50) gives only the
// hover fill.
INSTANTIATE_TEST_SUITE_P(
    States, MessageDialogButtonState,
    testing::Values(button_state_case{"PointerElsewhereIsNormal", {10, 10}, {0, 0}, dialog_grey},
                    button_state_case{"PointerOverIsHover", {150, 100}, {0, 0}, dialog_grey_hover},
                    button_state_case{"TopLeftEdgeIsInside", {100, 90}, {0, 0}, dialog_grey_hover},
                    button_state_case{"RightEdgeIsOutside", {200, 100}, {0, 0}, dialog_grey},
                    button_state_case{"BottomEdgeIsOutside", {150, 120}, {0, 0}, dialog_grey},
                    button_state_case{"PressedOnItAndOverItIsPressed", {150, 100}, {120, 95}, dialog_grey_pressed},
                    button_state_case{"DraggedOffAfterPressIsNormal", {50, 100}, {120, 95}, dialog_grey},
                    button_state_case{"PressedElsewhereAndOverItIsHover", {150, 100}, {50, 50}, dialog_grey_hover}),
    test_support::case_name());

TEST_F(MessageDialogPaint, MeasuredSizeHoldsEveryLineEachCentred)
{
    // The middle line is empty, and the last line is longer than the first.
    auto dialog = dialog_with(L"A fatal error has occurred:\n\nGdiplusStartup failed here, and this line is longer", 1);
    const auto [width, height] = measure(dialog);
    ASSERT_TRUE(width && height);
    auto bitmap = render(dialog, *width, *height);

    // Everything drawn above the button row is text, inside the margins.
    const auto bands = ink_bands(*bitmap, 1, 1, *width - 1, *height - 61, dialog_background);
    // The empty line between them draws nothing. (Wine's GDI+ gives it no
    // height either, so its room is not measured here.)
    ASSERT_EQ(bands.size(), 2u) << "the first line and the last";
    for (const auto& band : bands) {
        EXPECT_GE(band.top, 30);
        EXPECT_LE(band.bottom, *height - 90);
        EXPECT_GE(band.left, 30);
        EXPECT_LE(band.right, *width - 30);
        EXPECT_NEAR((band.left + band.right) / 2.0, *width / 2.0, 1.5) << "each line is centred on its own";
    }
    EXPECT_LT(bands[0].right - bands[0].left, bands[1].right - bands[1].left);
    // The widest line fills the message area but for the 10 extra pixels on each side.
    EXPECT_NEAR(bands[1].right - bands[1].left, *width - 80, 4);
}

TEST_F(MessageDialogPaint, TextAndLabelAreDrawnInTheTextColour)
{
    // Uppercase I's give vertical stems that are a whole pixel wide at this size, which is enough
    // for some pixels to reach near the text colour.
    auto dialog = dialog_with(L"IIIIIIII", 1);
    const auto [width, height] = measure(dialog);
    auto bitmap = render(dialog, *width, *height);
    // Smoothed text blends the text colour into the body: every inked pixel
    // is a grey between the two, and the stems come close to the text colour.
    int brightest = 0;
    for (int y = 30; y < *height - 90; ++y) {
        for (int x = 30; x < *width - 30; ++x) {
            const Gdiplus::Color colour(pixel_at(*bitmap, x, y));
            ASSERT_TRUE(colour.GetR() == colour.GetG() && colour.GetG() == colour.GetB()) << x << "," << y;
            // 0x12 and 0xF0 are the channel values of body_colour and text_colour in
            // message_dialog.cpp. Blending between them cannot leave that range.
            ASSERT_GE(colour.GetR(), 0x12);
            ASSERT_LE(colour.GetR(), 0xF0);
            brightest = std::max(brightest, static_cast<int>(colour.GetR()));
        }
    }
    EXPECT_GE(brightest, 0xB0);

    // This is button_rect for one button: the row is the width minus 100, and the start is the
    // floor of half of it.
    const int button_left = static_cast<int>(std::floor((*width - 100) / 2.0));
    // The start is clamped to 0 because a narrow dialog puts a negative start on its only button.
    const auto label = ink_bands(*bitmap, std::max(button_left, 0), *height - 60, button_left + 100, *height - 30,
                                 dialog_grey);
    ASSERT_EQ(label.size(), 1u);
    EXPECT_NEAR((label[0].left + label[0].right) / 2.0, button_left + 50, 1.5);
    // h-45 is the middle of the button, which spans h-60 to h-30.
    EXPECT_NEAR((label[0].top + label[0].bottom) / 2.0, *height - 45, 2.0);
}

TEST_F(MessageDialogPaint, ShortMessageGivesADialogNarrowerThanItsButton)
{
    auto empty = dialog_with(L"", 1);
    // An empty message measures 20 + 60 = 80 wide and 30 + 90 = 120 tall.
    EXPECT_EQ(measure(empty), (measured_size{80, 120}));
    auto dot = dialog_with(L".", 1);
    const auto [width, height] = measure(dot);
    ASSERT_TRUE(width);
    // A single full stop adds some ink width but less than 20, so the width stays under the 100 of
    // the button.
    EXPECT_GT(*width, 80);
    EXPECT_LT(*width, 100);
}

TEST_F(MessageDialogPaint, ShowsTheTranslationOfItsLanguageOnly)
{
    message_dialog dialog;
    dialog.message = localized_text(localized_text_literal{L"", {{{"de-DE", L"Hallo Welt"}, {}}}});
    dialog.language = "en-US";
    // "en-US" has no translation, so the empty default text is measured.
    EXPECT_EQ(measure(dialog), (measured_size{80, 120})) << "the default text is empty";
    dialog.language = "de-DE";
    EXPECT_GT(*measure(dialog).first, 100);
}


// The dialog itself, on the screen, driven by real pointer input from another
// thread while this one runs the modal loop.
using MessageDialogOnScreen = MessageDialogPaint;

TEST_F(MessageDialogOnScreen, RealPointerPressesOnlyTheButtonUnderPressAndRelease)
{
    // The counters are atomic because the dialog's thread runs on_click while the user thread
    // reads b_clicks.
    std::atomic<int> a_clicks = 0;
    std::atomic<int> b_clicks = 0;
    message_dialog dialog;
    dialog.message = localized_text(localized_text_literal{L"Choose one of the two buttons below, please."});
    dialog.buttons.emplace_back(localized_text_literal{L"A"}, [&](window& target) {
        ++a_clicks;
        // show_message_dialog returns the window's result, so a result of 5 proves that A ran and
        // ended the dialog.
        target.result = 5;
        SendMessageW(target.hwnd, WM_CLOSE, 0, 0);
    });
    dialog.buttons.emplace_back(localized_text_literal{L"B"}, [&](window&) { ++b_clicks; });

    // The user thread writes these, and the test reads them only after join, which orders the two
    // accesses.
    Gdiplus::ARGB a_pressed = 0;
    Gdiplus::ARGB b_hovered = 0;
    Gdiplus::ARGB a_after_drag = 0;
    Gdiplus::ARGB a_after_release = 0;
    int b_clicks_after_drag = -1;
    std::string press_report;
    Gdiplus::ARGB on_screen = 0;
    std::thread user([&] {
        const HWND handle = test_support::wait_for_process_window(GetCurrentProcessId(), 10000);
        if (handle == nullptr) {
            return;
        }
        RECT rect{};
        GetWindowRect(handle, &rect);
        const int width = rect.right - rect.left;
        // Two buttons make a row 210 wide: 2 × 110 - 10. This matches button_rect's width - 220 +
        // 10. The y coordinate is the middle of the button rows, which run from 60 to 30 above the
        // bottom.
        const int a_left = rect.left + static_cast<int>(std::floor((width - 210) / 2.0));
        const int b_left = a_left + 110;
        const int y = rect.bottom - 45;
        // The repaint after the input comes late when many tests run at
        // once: the colour is read until it is the one expected, or 10 s passed.
        const auto button_pixel = [&](int left, Gdiplus::ARGB expected) {
            // The probe is one pixel near the button's top-left, away from the centred label.
            const RECT probe{left + 3, rect.bottom - 58, left + 4, rect.bottom - 57};
            Gdiplus::ARGB seen = 0;
            test_support::eventually(
                [&] {
                    // Setting the alpha byte to opaque makes the captured pixel comparable with
                    // the opaque ARGB colours.
                    seen = pixel_at(*test_support::capture_screen(probe), 0, 0) | 0xFF000000;
                    return seen == expected;
                },
                std::chrono::seconds(10));
            return seen;
        };
        // The buttons' colours are read from the screen, so the press waits
        // until the dialog has painted them there at rest, the pointer off it.
        test_support::run_xdotool("mousemove 0 0");
        test_support::eventually([&] { return test_support::window_is_ready_for_input(handle); },
                                 std::chrono::seconds(10));
        on_screen = button_pixel(a_left, dialog_grey);
        // The move comes before mousedown, so mouse_down copies that position into press.
        test_support::run_xdotool(fmt::format("mousemove {} {} mousedown 1", a_left + 50, y));
        a_pressed = button_pixel(a_left, dialog_grey_pressed);
        if (a_pressed != dialog_grey_pressed) {
            // What the system made of the press, for a run where it showed no press.
            GUITHREADINFO gui{};
            gui.cbSize = sizeof(gui);
            const DWORD thread = GetWindowThreadProcessId(handle, nullptr);
            const bool read = GetGUIThreadInfo(thread, &gui) != 0;
            const HWND under = WindowFromPoint(POINT{a_left + 50, y});
            DWORD under_process = 0;
            GetWindowThreadProcessId(under, &under_process);
            press_report = fmt::format("dialog {} rect ({}, {}, {}, {}); foreground {}; active {}, focus {}, "
                                       "capture {} (read: {}); under the pointer {} of process {} (this one {})",
                                       fmt::ptr(handle), rect.left, rect.top, rect.right, rect.bottom,
                                       fmt::ptr(GetForegroundWindow()), fmt::ptr(gui.hwndActive),
                                       fmt::ptr(gui.hwndFocus), fmt::ptr(gui.hwndCapture), read, fmt::ptr(under),
                                       under_process, GetCurrentProcessId());
            const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            test_support::save_png(*test_support::capture_screen(screen),
                                   test_support::test_artifacts_folder() / L"message-dialog-press-not-shown.png");
        }
        // After this move, B has the pointer but not the press, so it shows hover. A has the press
        // but not the pointer, so it shows its normal fill.
        test_support::run_xdotool(fmt::format("mousemove {} {}", b_left + 50, y));
        b_hovered = button_pixel(b_left, dialog_grey_hover);
        a_after_drag = button_pixel(a_left, dialog_grey);
        // The release happens over B with the press on A. No button holds both points, so nothing
        // runs.
        test_support::run_xdotool("mouseup 1");
        // The dialog handles input in order: once A shows the hover of the
        // move that follows the release, the release has run what it runs.
        test_support::run_xdotool(fmt::format("mousemove {} {}", a_left + 50, y));
        a_after_release = button_pixel(a_left, dialog_grey_hover);
        b_clicks_after_drag = b_clicks;
        // Press and release both fall on A, so A's action runs, sets the result to 5 and closes
        // the dialog.
        test_support::run_xdotool("click 1");
        if (!test_support::eventually([&] { return !IsWindow(handle); }, std::chrono::seconds(10))) {
            // Closing the window here still lets the modal loop end, so join cannot wait forever.
            SendMessageW(handle, WM_CLOSE, 0, 0); // the press did not end the dialog
        }
    });
    // The modal loop runs on this thread, which handles the input that the user thread sends.
    const std::int32_t result = show_message_dialog(dialog);
    user.join();

    EXPECT_EQ(on_screen, dialog_grey) << "the dialog never showed on the screen";
    EXPECT_EQ(a_pressed, dialog_grey_pressed) << press_report;
    EXPECT_EQ(b_hovered, dialog_grey_hover);
    EXPECT_EQ(a_after_drag, dialog_grey);
    EXPECT_EQ(a_after_release, dialog_grey_hover) << "the pointer back on A after the release";
    EXPECT_EQ(b_clicks_after_drag, 0) << "a press on A released on B runs nothing";
    EXPECT_EQ(b_clicks, 0);
    EXPECT_EQ(a_clicks, 1);
    EXPECT_EQ(result, 5);
    // The dialog ran on a copy, so the pointer and press stored during the test never reached this
    // record.
    EXPECT_TRUE(dialog.buttons.size() == 2 && dialog.press.X == 0 && dialog.mouse.X == 0)
        << "the caller's record is not changed";
}

} // namespace
} // namespace quen::um::executables::updater
