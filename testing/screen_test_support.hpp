#pragma once
// What the window tests need from the screen: GDI+, real pointer and key
// input through xdotool, screenshots, and the windows of another process.

#include "platform/gdiplus.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace quen::um::executables::updater::test_support {

// Starts GDI+ once for the test program.
void start_gdiplus_for_tests();

// Runs xdotool on the session's X display with the given arguments (for
// example "mousemove 10 20 click 1") and waits until it has finished; returns
// its exit status.
int run_xdotool(const std::string& arguments);

// The screen's content in that rectangle (device pixels).
std::unique_ptr<Gdiplus::Bitmap> capture_screen(const RECT& rect);

void save_png(Gdiplus::Bitmap& bitmap, const std::filesystem::path& path);

// The folder that keeps a test run's screenshots (TARVENDO_TEST_ARTIFACTS),
// else the current folder.
std::filesystem::path test_artifacts_folder();

// The visible window of the framework ("default", the product's title) that
// the process owns, waiting up to the time-out until it is also mapped on the
// X display, where input reaches it; null when none appeared.
HWND wait_for_process_window(DWORD process_id, DWORD timeout_ms);

// True once the window is visible and enabled, its thread answers messages
// and it has no paint pending: a click sent now lands on what it shows.
bool window_is_ready_for_input(HWND window);

Gdiplus::ARGB pixel_at(Gdiplus::Bitmap& bitmap, int x, int y);

} // namespace quen::um::executables::updater::test_support
