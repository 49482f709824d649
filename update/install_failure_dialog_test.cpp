/*
 * Runs report_install_failure in a child process and drives its dialog from outside. Clicking
 * "Exit" must end the child with code -1. Posting WM_CLOSE must let the call return, so the child
 * returns 5.
 */
#include "update/install_failure_dialog.hpp"

#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/screen_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace quen::um::executables::updater {
namespace {

// Returns 5 when the dialog came back without "Exit".
TARVENDO_TEST_CHILD(install_failure_dialog)
{
    report_install_failure(L"C:\\Tarvendo\\runtime\\tarvendo-anti-cheat.exe");
    return 5;
}

class InstallFailureDialog : public testing::Test {
protected:
    void SetUp() override { test_support::start_gdiplus_for_tests(); }
};

TEST_F(InstallFailureDialog, ExitEndsTheProcessWithMinusOne)
{
    const auto child = test_support::start_child(L"install_failure_dialog");
    const HWND dialog = test_support::wait_for_process_window(child.id(), 20000);
    ASSERT_NE(dialog, nullptr);
    // Waits for the dialog to accept input so that the click reaches the button.
    ASSERT_TRUE(test_support::eventually([&] { return test_support::window_is_ready_for_input(dialog); }, std::chrono::seconds(10)));
    RECT rect{};
    GetWindowRect(dialog, &rect);
    // The one button is centred, 100 wide, its middle 45 above the bottom.
    const int x = (rect.left + rect.right) / 2;
    // For a window whose bottom edge is at 300, the click lands at y = 255, on the button's
    // middle.
    const int y = rect.bottom - 45;
    EXPECT_EQ(test_support::run_xdotool(fmt::format("mousemove {} {} click 1", x, y)), 0);
    // The child's -1 exit code arrives as the unsigned value 0xFFFFFFFF.
    EXPECT_EQ(child.wait(20000), 0xFFFFFFFFu);
}

TEST_F(InstallFailureDialog, ClosedFromTheSystemItReturns)
{
    const auto child = test_support::start_child(L"install_failure_dialog");
    const HWND dialog = test_support::wait_for_process_window(child.id(), 20000);
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    // Code 5 shows that report_install_failure returned without running exit_with_failure.
    EXPECT_EQ(child.wait(20000), 5u);
}

} // namespace
} // namespace quen::um::executables::updater
