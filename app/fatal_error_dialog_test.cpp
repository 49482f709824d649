// The fatal-error path end to end: a child process reports a failure, the
// test looks at the log file and at the dialog on the screen, then ends the
// dialog with real input or from outside.

#include "app/fatal_error_report.hpp"
#include "platform/gdiplus_startup.hpp"
#include "platform/gdi_owners.hpp"
#include "platform/raise.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/child_argument.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/file_bytes.hpp"
#include "testing/painted_bitmap.hpp"
#include "testing/screen_test_support.hpp"
#include "testing/temp_folder.hpp"
#include "ui/message_dialog.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <stdexcept>

namespace quen::um::executables::updater {
namespace {

using test_support::pixel_at;

// The exit code the child returns when the report call comes back, that is, when the dialog closed
// without OK; it differs from OK's 0 and from the 90 of a bad argument.
constexpr int reporter_returned = 7;

// kind of failure|folder to use as the temporary folder.
TARVENDO_TEST_CHILD(fatal_error_child)
{
    // The test joins exactly two fields with '|'; any other count returns 90, which matches
    // neither expected exit code.
    const auto fields = test_support::split_child_argument(child_argument);
    if (fields.size() != 2) {
        return 90;
    }
    const std::wstring& kind = fields[0];
    // The reporter's log file then lands under the test's own folder, where log_file_in looks for
    // it.
    test_support::use_as_temporary_folder(fields[1]);
    try {
        // Only "access_denied" raises the Win32 failure; every other kind, such as "runtime",
        // falls through to the GDI+ start-up error.
        if (kind == L"access_denied") {
            raise_win32(0x000b4842b5835291, ERROR_ACCESS_DENIED);
        }
        // What a start of GDI+ raises when its version is refused.
        throw gdiplus_startup_error(Gdiplus::UnsupportedGdiplusVersion);
    } catch (const ResultException& e) {
        // The ResultException handler comes first, so access denied reaches make_fatal_result_text
        // and gets the insufficient-privileges text.
        report_fatal_result_exception(e);
    } catch (const std::exception& e) {
        report_fatal_exception(e);
    }
    // Reached only when the report returns; OK ends the process with 0 inside the report, before
    // this line.
    return reporter_returned;
}

// How the test ends the dialog: a real click on OK, or WM_CLOSE posted from this process.
enum class ending { press_ok, close_from_outside };

// kind is the child's first field, log_text what follows the log prefix, dialog_text what the
// dialog must show, how the ending and exit_code the child's expected result; the name from
// named_case names the test and the screenshot.
struct fatal_case : test_support::named_case {
    const wchar_t* kind;
    std::string log_text;
    localized_text dialog_text;
    ending how;
    DWORD exit_code;
};

// The dialog as this process draws it, at 96 DPI, for comparison with the screen.
std::unique_ptr<Gdiplus::Bitmap> expected_dialog(const localized_text& text, int& width, int& height)
{
    // Built like show_fatal_error_dialog builds it, a message and one OK button, so measuring and
    // painting match the child's dialog.
    message_dialog dialog;
    dialog.message = text;
    dialog.buttons.emplace_back(localized_text_literal{L"OK"}, exit_on_ok);
    {
        // The screen DC is released at the end of this block, before painting.
        const window_dc screen(nullptr);
        Gdiplus::Graphics graphics(screen.get());
        const auto [w, h] = message_dialog_measure(graphics, &dialog);
        // Handed back through the references so the caller can check the window's size and loop
        // over its pixels.
        width = *w;
        height = *h;
    }
    return test_support::painted_bitmap(width, height, message_dialog_paint, &dialog);
}

// Counts pixels whose RGB differs, ignoring the top byte, over width by height; both bitmaps must
// be at least that big. One wrong text pixel in a 300 by 150 dialog gives 1.
int differing_pixels(Gdiplus::Bitmap& shot, Gdiplus::Bitmap& expected, int width, int height)
{
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if ((pixel_at(shot, x, y) & 0xFFFFFF) != (pixel_at(expected, x, y) & 0xFFFFFF)) {
                ++differing;
            }
        }
    }
    return differing;
}

class FatalErrorDialog : public testing::TestWithParam<fatal_case> {
protected:
    // GDI+ must be running before expected_dialog creates its Graphics and bitmaps.
    void SetUp() override { test_support::start_gdiplus_for_tests(); }
};

TEST_P(FatalErrorDialog, LogsShowsTheTextAndEndsAsTheUserChooses)
{
    const auto& param = GetParam();
    // Parks the pointer in the screen's corner, away from the dialog, so it does not sit in the
    // captured area or over the OK button.
    test_support::run_xdotool("mousemove 0 0");
    test_support::temp_folder temp;
    // The child's argument is kind|folder, for example runtime|C:\temp\x.
    const auto child = test_support::start_child(L"fatal_error_child", std::wstring(param.kind) + L"|" +
                                                                           temp.path().wstring());
    // Waits up to 20000 ms for a window of the child's process.
    const HWND dialog = test_support::wait_for_process_window(child.id(), 20000);
    ASSERT_NE(dialog, nullptr) << "no dialog appeared";

    // Reading the log once the dialog is up relies on the reporter logging before it shows the
    // dialog.
    const std::string log = test_support::file_bytes(test_support::log_file_in(temp.path()));
    // One line: the fixed prefix and the failure's text, nothing after it.
    const std::string line = "[updater-executable] error: A fatal error has occurred: " + param.log_text + "\r\n";
    // The line must be present, must end the file, and the prefix must occur only once (first and
    // last find agree), so nothing else was logged.
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(line)) << log;
    EXPECT_EQ(log.find("[updater-executable]"), log.rfind("[updater-executable]")) << log;

    int width = 0;
    int height = 0;
    auto expected = expected_dialog(param.dialog_text, width, height);
    RECT rect{};
    GetWindowRect(dialog, &rect);
    // GetWindowRect includes any frame, so equality means the whole window is exactly the measured
    // size.
    ASSERT_EQ(rect.right - rect.left, width) << "the dialog is as wide as its text needs";
    ASSERT_EQ(rect.bottom - rect.top, height);

    // The first frame may still be on its way.
    std::unique_ptr<Gdiplus::Bitmap> shot;
    // Starts as every pixel differing, so the message still shows a full mismatch if no comparison
    // ever finishes.
    int differing = width * height;
    // Captures every 50 ms for up to 10 s until the screen matches exactly; shot keeps the last
    // capture, matching or not, for saving.
    test_support::eventually(
        [&] {
            shot = test_support::capture_screen(rect);
            differing = differing_pixels(*shot, *expected, width, height);
            return differing == 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    // For example fatal-error-dialog-RuntimeErrorOkEndsTheProcessWithZero.png.
    const auto png = test_support::test_artifacts_folder() / fmt::format("fatal-error-dialog-{}.png", param.name);
    test_support::save_png(*shot, png);
    std::string shown = png.generic_string();
    // Only a leading "Z:/" is cut, two characters, keeping the slash: Z:/tmp/a.png prints as
    // /tmp/a.png.
    if (shown.rfind("Z:/", 0) == 0) {
        shown.erase(0, 2); // the prefix's drive Z: is the Unix root
    }
    std::cout << "screenshot of the fatal-error dialog: " << shown << std::endl;
    // Checked after saving, so a mismatch still leaves a screenshot behind.
    EXPECT_EQ(differing, 0) << "the screen shows another text than the dialog's";

    if (param.how == ending::press_ok) {
        // OK is the only button: 100 x 30, its top 60 above the bottom, centred.
        const int x = rect.left + width / 2;
        // The button's top is 60 above the bottom and it is 30 high, so its middle lies 60 - 15 =
        // 45 above the bottom; x is the dialog's centre.
        const int y = rect.bottom - 45;
        ASSERT_EQ(test_support::run_xdotool(fmt::format("mousemove {} {} click 1", x, y)), 0);
    } else {
        // WM_CLOSE ends the dialog without OK, so the report returns and the child exits with
        // reporter_returned.
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
    // Waits up to 20000 ms: OK gives 0 through _exit, closing gives 7.
    EXPECT_EQ(child.wait(20000), param.exit_code);
}

// The log shows the failure's text "GdiplusStartup" alone, the dialog the generic text around it.
fatal_case runtime_error_case()
{
    return {"RuntimeErrorOkEndsTheProcessWithZero",
            L"runtime",
            "GdiplusStartup",
            format_localized_text(localized_text(localized_text_literal{L"A fatal error has occurred:\n\n{}"}),
                                  std::wstring(L"GdiplusStartup")),
            ending::press_ok,
            0};
}

fatal_case access_denied_case()
{
    // The failure text holds the system's own message, which Wine words its way.
    const ResultException failure = [] {
        try {
            raise_win32(0x000b4842b5835291, ERROR_ACCESS_DENIED);
        } catch (const ResultException& e) {
            return e;
        }
        // Reached only if raise_win32 returns without throwing; an empty record keeps the case
        // buildable.
        return ResultException(failure_record{});
    }();
    // Closed from outside, the report returns and the child ends with reporter_returned.
    return {"AccessDeniedClosedOtherwiseReturnsFromTheReporter",
            L"access_denied",
            failure.what(),
            localized_text(localized_text_literal{
                L"Tarvendo Anti-Cheat Client could not be started properly\ndue to insufficient privileges.\n\nIf you "
                L"are using an anti virus software, please make\nsure that Tarvendo Anti-Cheat Client has been "
                L"allowed to\nrun without any limitations."}),
            ending::close_from_outside,
            reporter_returned};
}

// case_name names each instance after its case's first field.
INSTANTIATE_TEST_SUITE_P(Roads, FatalErrorDialog, testing::Values(runtime_error_case(), access_denied_case()),
                         test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
