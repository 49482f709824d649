/*
 * Drives the popup framework through real windows on the test thread. Each test opens a window
 * record whose callbacks write into a separate seen record, then posts, sends or injects input and
 * checks what the callbacks saw and how run_message_loop ended. Injected pointer input goes
 * through the test helper's command strings, and screenshots check the painted pixels. The exit
 * paths covered are WM_CLOSE from this thread or another, Alt+F4, WM_QUIT and a callback
 * exception, with the record's end destroying any window the loop left. Each DPI case runs in a
 * child process, and the parent parses the report file that child writes.
 */
#include "ui/window.hpp"

#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/screen_test_support.hpp"
#include "testing/temp_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <array>
#include <chrono>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quen::um::executables::updater {
namespace {

using test_support::pixel_at;

// What the callbacks saw, kept outside every window record.
struct seen {
    // Callback names in arrival order, compared as a whole so that ordering is checked too.
    std::vector<std::string> events;
    // Starts at (-1, -1) so that a move that never arrived stays visible.
    Gdiplus::PointF last_point{-1, -1};
    // Bounds from the last press or release, in logical pixels.
    Gdiplus::Rect last_bounds;
    // Bounds the paint callback got; all zero until a WM_PAINT is handled.
    Gdiplus::Rect last_paint;
    std::int32_t last_wheel = 0;
    // Counts moves so that a test can prove a queued move reached no callback.
    int moves = 0;
};

// Every recording callback assumes user_data points to a live seen record, so a config without one
// must not install them.
seen& seen_of(void* user_data)
{
    return *static_cast<seen*>(user_data);
}

void record_move(const Gdiplus::PointF& point, window&, void* user_data)
{
    seen_of(user_data).events.push_back("move");
    seen_of(user_data).last_point = point;
    ++seen_of(user_data).moves;
}

void record_down(window&, const Gdiplus::Rect& bounds, void* user_data)
{
    seen_of(user_data).events.push_back("down");
    seen_of(user_data).last_bounds = bounds;
}

void record_up(window&, const Gdiplus::Rect& bounds, void* user_data)
{
    seen_of(user_data).events.push_back("up");
    seen_of(user_data).last_bounds = bounds;
}

void record_wheel(std::int32_t delta, window&, void* user_data)
{
    seen_of(user_data).events.push_back("wheel");
    seen_of(user_data).last_wheel = delta;
}

void paint_green(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data)
{
    seen_of(user_data).last_paint = bounds;
    // Colours are ARGB with full alpha; the screenshot checks mask off the alpha byte and compare
    // only the RGB part.
    const Gdiplus::SolidBrush green(Gdiplus::Color(0xFF20C040));
    graphics.FillRectangle(&green, bounds);
    // A logical 10 x 10 square in the top-left corner: device pixels at the window's scale.
    const Gdiplus::SolidBrush red(Gdiplus::Color(0xFFE02020));
    graphics.FillRectangle(&red, 0, 0, 10, 10);
}

// Throws through the subclass procedure, which must park the exception for run_message_loop to
// rethrow.
void throw_on_down(window&, const Gdiplus::Rect&, void*)
{
    throw std::runtime_error("from a callback");
}

// Installs every recording callback but no measure callback, so the size stays 800 x 600 unless a
// test sets width or height.
window_config recording_config(seen& state)
{
    window_config config;
    config.user_data = &state;
    config.on_paint = paint_green;
    config.on_mouse_move = record_move;
    config.on_mouse_down = record_down;
    config.on_mouse_up = record_up;
    config.on_mouse_wheel = record_wheel;
    return config;
}

// The monitor holding (0, 0) is the primary one; its rectangle is in device pixels.
RECT primary_monitor()
{
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    return info.rcMonitor;
}

RECT window_rect(HWND handle)
{
    RECT rect{};
    GetWindowRect(handle, &rect);
    return rect;
}

// Expects exactly width x height device pixels, centred with integer halving; for example, a
// 1920-wide screen and an 800-wide window give left 560.
void expect_centred_on_primary(const RECT& rect, int width, int height)
{
    const RECT screen = primary_monitor();
    EXPECT_EQ(rect.right - rect.left, width);
    EXPECT_EQ(rect.bottom - rect.top, height);
    EXPECT_EQ(rect.left, screen.left + (screen.right - screen.left - width) / 2);
    EXPECT_EQ(rect.top, screen.top + (screen.bottom - screen.top - height) / 2);
}

// Drains this thread's queue without the loop, so that events caused by showing the window are
// handled before a test resets its seen record.
void pump_pending_messages()
{
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

// Ends a loop that waits for outside input which never came, so that a
// failure shows as a result of 99 instead of a test that never ends.
class close_watchdog {
public:
    // The stop event is manual-reset and starts unset; if it is not set within 15 s, the thread
    // stores 99 and sends WM_CLOSE, which blocks until the loop handles it.
    explicit close_watchdog(window& target)
        : target_(target), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this] {
              if (WaitForSingleObject(stop_.get(), 15000) == WAIT_TIMEOUT) {
                  target_.result = 99;
                  SendMessageW(target_.hwnd, WM_CLOSE, 0, 0);
              }
          })
    {
    }
    // Signals the thread and joins it, so the thread ends before the window record it refers to.
    ~close_watchdog()
    {
        SetEvent(stop_.get());
        thread_.join();
    }
    close_watchdog(const close_watchdog&) = delete;
    close_watchdog& operator=(const close_watchdog&) = delete;

private:
    window& target_;
    unique_handle stop_;
    std::thread thread_;
};

class Window : public testing::Test {
protected:
    void SetUp() override
    {
        // GDI+ is started before any window opens, since painting and measuring use it.
        test_support::start_gdiplus_for_tests();
        // Keep the real pointer off the windows, so that only posted input reaches them.
        test_support::run_xdotool("mousemove 0 0");
        // Drops whatever the pointer move or an earlier test left in this thread's queue.
        pump_pending_messages();
    }
};

TEST_F(Window, DefaultIsAnUndecoratedTopMostPopupCentredOnThePrimaryScreen)
{
    // The second round reuses the class that the first registered.
    for (int round = 0; round < 2; ++round) {
        seen state;
        window target(recording_config(state));
        open_window(target, GetModuleHandleW(nullptr));
        ASSERT_NE(target.hwnd, nullptr);
        // With no size and no measure callback, place_window uses 800 x 600; the check is in
        // device pixels, so it expects this process to run at 96 DPI.
        expect_centred_on_primary(window_rect(target.hwnd), 800, 600);

        std::array<wchar_t, 64> text{};
        GetClassNameW(target.hwnd, text.data(), static_cast<int>(text.size()));
        EXPECT_STREQ(text.data(), L"default");
        GetWindowTextW(target.hwnd, text.data(), static_cast<int>(text.size()));
        // The title is the product display name that open_window passes to CreateWindowExW.
        EXPECT_STREQ(text.data(), L"Tarvendo Anti-Cheat Client");
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(target.hwnd, GWL_STYLE));
        // Of the frame bits, only WS_POPUP may be set: no caption, sizing frame, system menu or
        // border.
        EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_BORDER), DWORD{WS_POPUP});
        EXPECT_TRUE(style & WS_VISIBLE);
        // The top-most style comes from HWND_TOPMOST in place_window's SetWindowPos.
        EXPECT_TRUE(GetWindowLongPtrW(target.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);

        PostMessageW(target.hwnd, WM_CLOSE, 0, 0);
        // The handler marks the record closed and posts a wake-up; the loop takes that, destroys
        // the window and returns the untouched result 0.
        EXPECT_EQ(run_message_loop(target), 0);
        EXPECT_FALSE(IsWindow(target.hwnd));
    }
}

// Leaves the width empty, so the configured or default width stays, and replaces any height with
// 300.
measured_size height_only(Gdiplus::Graphics&, void*)
{
    return {std::nullopt, 300};
}

TEST_F(Window, MeasureThatGivesOnlyAHeightKeepsTheWidth)
{
    // An empty width falls back to 800 and 500 stays 500; in both cases the configured height 700
    // is replaced by 300.
    for (const auto& [configured, expected_width] : {std::pair{std::optional<std::int32_t>{}, 800},
                                                     std::pair{std::optional<std::int32_t>{500}, 500}}) {
        window_config config;
        config.width = configured;
        config.height = 700;
        config.on_measure = height_only;
        // Each window is ended by its record at the end of the iteration, without a loop ever
        // running.
        window target(config);
        open_window(target, GetModuleHandleW(nullptr));
        expect_centred_on_primary(window_rect(target.hwnd), expected_width, 300);
    }
}

TEST_F(Window, PaintsOffScreenWhatTheCallbackDraws)
{
    seen state;
    window_config config = recording_config(state);
    config.width = 200;
    config.height = 120;
    window target(config);
    open_window(target, GetModuleHandleW(nullptr));
    // UpdateWindow sends WM_PAINT at once, and the whole client area is invalid, so rcPaint spans
    // 200 x 120 device pixels.
    UpdateWindow(target.hwnd);
    pump_pending_messages();

    // The logical bounds equal the device size here only because this process runs at a scale of
    // 1.
    EXPECT_EQ(state.last_paint.Width, 200);
    EXPECT_EQ(state.last_paint.Height, 120);
    auto shot = test_support::capture_screen(window_rect(target.hwnd));
    EXPECT_EQ(pixel_at(*shot, 0, 0) & 0xFFFFFF, 0xE02020u);
    EXPECT_EQ(pixel_at(*shot, 9, 9) & 0xFFFFFF, 0xE02020u);
    EXPECT_EQ(pixel_at(*shot, 10, 10) & 0xFFFFFF, 0x20C040u);
    EXPECT_EQ(pixel_at(*shot, 199, 119) & 0xFFFFFF, 0x20C040u);
}

TEST_F(Window, PostedPointerInputReachesTheCallbacksInOrder)
{
    seen state;
    window target(recording_config(state));
    open_window(target, GetModuleHandleW(nullptr));
    // Posted messages are taken in order, so the callbacks see move, down, wheel, up and move
    // before the close arrives.
    PostMessageW(target.hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(101, 51));
    PostMessageW(target.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(101, 51));
    // The wheel delta sits in the high word; -WHEEL_DELTA arrives as -120.
    PostMessageW(target.hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
    PostMessageW(target.hwnd, WM_LBUTTONUP, 0, MAKELPARAM(101, 51));
    // Negative client coordinates (a pointer left of the window) stay negative.
    PostMessageW(target.hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(-3), 7));
    PostMessageW(target.hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(run_message_loop(target), 0);

    EXPECT_EQ(state.events, (std::vector<std::string>{"move", "down", "wheel", "up", "move"}));
    EXPECT_FLOAT_EQ(state.last_point.X, -3.0f);
    EXPECT_FLOAT_EQ(state.last_point.Y, 7.0f);
    EXPECT_EQ(state.last_wheel, -120);
    // Button bounds are the window rectangle divided by the scale, placed at the origin: 800 x 600
    // here.
    EXPECT_EQ(state.last_bounds.X, 0);
    EXPECT_EQ(state.last_bounds.Width, 800);
    EXPECT_EQ(state.last_bounds.Height, 600);
}

TEST_F(Window, RealPointerInputArrivesInLogicalPixels)
{
    seen state;
    window target(recording_config(state));
    open_window(target, GetModuleHandleW(nullptr));
    const RECT rect = window_rect(target.hwnd);
    pump_pending_messages();
    // Clears the events caused by showing the window, so only the click counts.
    state = seen{};
    // Clicks at device offset (101, 51) inside the window, which is also logical (101, 51) at a
    // scale of 1.
    ASSERT_EQ(test_support::run_xdotool(fmt::format("mousemove {} {} click 1", rect.left + 101, rect.top + 51)), 0);
    // The click's release is the last of the input.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            // No loop runs here, so the test pumps the queue itself, polling every 5 ms for up to
            // 10 s.
            pump_pending_messages();
            return std::find(state.events.begin(), state.events.end(), "up") != state.events.end();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(5)));
    ASSERT_NE(std::find(state.events.begin(), state.events.end(), "down"), state.events.end());
    EXPECT_FLOAT_EQ(state.last_point.X, 101.0f);
    EXPECT_FLOAT_EQ(state.last_point.Y, 51.0f);
}

TEST_F(Window, CloseFromAnotherThreadEndsTheLoopWithZero)
{
    seen state;
    window target(recording_config(state));
    open_window(target, GetModuleHandleW(nullptr));
    // The close waits for the loop to take it, whenever the loop starts.
    std::thread outside([handle = target.hwnd] { SendMessageW(handle, WM_CLOSE, 0, 0); });
    // The sent WM_CLOSE is handled inside GetMessageW; its handler posts the wake-up that lets the
    // loop destroy the window.
    EXPECT_EQ(run_message_loop(target), 0);
    // The sender stays blocked until the loop handles its message, so the join comes after the
    // loop.
    outside.join();
    EXPECT_TRUE(target.closed);
    EXPECT_FALSE(IsWindow(target.hwnd));
}

TEST_F(Window, AltF4EndsTheLoopWithoutAnAction)
{
    seen state;
    window target(recording_config(state));
    open_window(target, GetModuleHandleW(nullptr));
    const RECT rect = window_rect(target.hwnd);
    pump_pending_messages();
    // Without a window manager the click is what gives the popup the keyboard focus.
    ASSERT_EQ(test_support::run_xdotool(
                  fmt::format("mousemove {} {} click 1 key alt+F4", rect.left + 400, rect.top + 300)),
              0);
    // Declared after target so that it ends first; if Alt+F4 never becomes WM_CLOSE, the loop ends
    // with 99 instead of hanging.
    const close_watchdog watchdog(target);
    // Default window handling turns Alt+F4 into a close, and nothing stores a result, so the loop
    // returns 0.
    EXPECT_EQ(run_message_loop(target), 0);
    EXPECT_TRUE(target.closed);
    EXPECT_FALSE(IsWindow(target.hwnd));
}

TEST_F(Window, MessageAfterCloseIsNotDispatched)
{
    seen state;
    window target(recording_config(state));
    open_window(target, GetModuleHandleW(nullptr));
    pump_pending_messages();
    state = seen{};
    PostMessageW(target.hwnd, WM_CLOSE, 0, 0);
    // This move is queued ahead of the wake-up that WM_CLOSE's handler posts, so the loop finds
    // the record closed when it takes the move and destroys the window without dispatching it.
    PostMessageW(target.hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(run_message_loop(target), 0);
    EXPECT_EQ(state.moves, 0);
    EXPECT_FALSE(IsWindow(target.hwnd));
}

TEST_F(Window, ResultStoredBeforeTheCloseIsReturned)
{
    seen state;
    window target(recording_config(state));
    open_window(target, GetModuleHandleW(nullptr));
    target.result = 1;
    PostMessageW(target.hwnd, WM_CLOSE, 0, 0);
    // WM_CLOSE's handler leaves result alone, and the record's later end skips the reset to 0
    // because the record is already closed.
    EXPECT_EQ(run_message_loop(target), 1);
}

// On the exit paths where the loop does not destroy the window, the end of the
// record does; messages still queued for it reach nobody.
TEST_F(Window, QuitLeavesTheWindowToTheEndOfTheRecord)
{
    seen state;
    HWND handle = nullptr;
    {
        window target(recording_config(state));
        open_window(target, GetModuleHandleW(nullptr));
        handle = target.hwnd;
        target.result = 3;
        // GetMessageW returns 0 on WM_QUIT, so the loop returns result 3 without destroying
        // anything.
        PostQuitMessage(0);
        EXPECT_EQ(run_message_loop(target), 3);
        EXPECT_TRUE(IsWindow(handle)) << "WM_QUIT destroys nothing";
        EXPECT_FALSE(target.closed);
        PostMessageW(handle, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
        // Clears earlier events, so any move counted after the pump could only come from the
        // queued one.
        state = seen{};
    }
    // The record's end found it not closed, sent WM_CLOSE, removed the subclass and destroyed the
    // window.
    EXPECT_FALSE(IsWindow(handle));
    // The queued move is addressed to a destroyed window, so pumping reaches no callback.
    pump_pending_messages();
    EXPECT_EQ(state.moves, 0);
}

TEST_F(Window, CallbackExceptionLeavesTheLoopAndTheRecordEndsTheWindow)
{
    seen state;
    HWND handle = nullptr;
    {
        window_config config = recording_config(state);
        config.on_mouse_down = throw_on_down;
        window target(config);
        open_window(target, GetModuleHandleW(nullptr));
        handle = target.hwnd;
        pump_pending_messages();
        state = seen{};
        // The press is dispatched first; its exception is parked and rethrown right after
        // DispatchMessageW, so the move stays queued.
        PostMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        PostMessageW(handle, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
        EXPECT_THROW(run_message_loop(target), std::runtime_error);
        EXPECT_TRUE(IsWindow(handle));
    }
    // The record's end dropped the exception parked for this window and destroyed the window.
    EXPECT_FALSE(IsWindow(handle));
    pump_pending_messages();
    EXPECT_EQ(state.moves, 0) << "the move queued behind the failed press reached nobody";
}

void throw_on_wheel(std::int32_t, window&, void*)
{
    throw std::runtime_error("from a wheel callback");
}

// A message sent from another thread is handled inside GetMessageW; when the
// loop then ends on WM_QUIT, the callback's exception was never rethrown.
TEST_F(Window, ExceptionLeftByALoopThatQuitEndsWithItsWindow)
{
    {
        window_config config;
        config.on_mouse_wheel = throw_on_wheel;
        window target(config);
        open_window(target, GetModuleHandleW(nullptr));
        pump_pending_messages();
        // SendMessageW blocks until the wheel message is handled inside the loop's GetMessageW, so
        // WM_QUIT is posted only after the exception is parked.
        std::thread outside([handle = target.hwnd, thread = GetCurrentThreadId()] {
            SendMessageW(handle, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
            PostThreadMessageW(thread, WM_QUIT, 0, 0);
        });
        // GetMessageW handles the sent message and then returns 0 for WM_QUIT, so the loop never
        // reaches a rethrow.
        EXPECT_NO_THROW(run_message_loop(target));
        outside.join();
    }
    seen state;
    window next(recording_config(state));
    // open_window rethrows any parked exception, so this passes only if the first record's end
    // dropped it.
    EXPECT_NO_THROW(open_window(next, GetModuleHandleW(nullptr)));
    PostMessageW(next.hwnd, WM_CLOSE, 0, 0);
    EXPECT_NO_THROW(EXPECT_EQ(run_message_loop(next), 0));
}

TEST_F(Window, ShowWindowRunsTheLoopAndEndsTheWindow)
{
    seen state;
    window target(recording_config(state));
    // Waits for the window, stores result 4 and sends WM_CLOSE, which blocks until show_window's
    // loop handles it.
    std::thread outside([&] {
        HWND handle = test_support::wait_for_process_window(GetCurrentProcessId(), 10000);
        target.result = 4;
        SendMessageW(handle, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(show_window(target, GetModuleHandleW(nullptr)), 4);
    outside.join();
    EXPECT_FALSE(IsWindow(target.hwnd));
}

// The DPI comes from the prefix's "LogPixels" when a process starts, so each
// DPI runs in a child of its own; the child writes what it saw.
TARVENDO_TEST_CHILD(window_at_dpi_child)
{
    test_support::start_gdiplus_for_tests();
    // child_argument is the report path given by the parent; each section is one line of
    // space-separated numbers.
    std::ofstream out{std::filesystem::path(child_argument)};
    seen state;
    {
        // The first window's record ends with this block, so the second window is opened alone.
        window target(recording_config(state));
        open_window(target, GetModuleHandleW(nullptr));
        const RECT rect = window_rect(target.hwnd);
        out << GetDpiForWindow(target.hwnd) << ' ' << rect.left << ' ' << rect.top << ' ' << rect.right << ' '
            << rect.bottom << '\n';
    }
    window_config config = recording_config(state);
    config.width = 340;
    config.height = 220;
    window target(config);
    open_window(target, GetModuleHandleW(nullptr));
    const RECT rect = window_rect(target.hwnd);
    out << rect.left << ' ' << rect.top << ' ' << rect.right << ' ' << rect.bottom << '\n';
    // Paints before any input is posted, so last_paint holds the logical bounds.
    UpdateWindow(target.hwnd);
    // Device (101, 51) arrives as logical (101 / scale, 51 / scale), for example (80.8, 40.8) at
    // 120 DPI.
    PostMessageW(target.hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(101, 51));
    PostMessageW(target.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(101, 51));
    PostMessageW(target.hwnd, WM_CLOSE, 0, 0);
    run_message_loop(target);
    out << state.last_point.X << ' ' << state.last_point.Y << ' ' << state.last_bounds.Width << ' '
        << state.last_bounds.Height << ' ' << state.last_paint.Width << ' ' << state.last_paint.Height << '\n';
    // A failed write makes the exit code 2, which the parent's check for 0 reports.
    return out ? 0 : 2;
}

// Device sizes are the logical sizes times DPI / 96, and the pointer values are 101 and 51 divided
// by that scale.
struct dpi_case : test_support::named_case {
    DWORD dpi;
    int default_width;
    int default_height;
    int small_width;
    int small_height;
    float mouse_x;
    float mouse_y;
};


class WindowAtDpi : public Window, public testing::WithParamInterface<dpi_case> {};

TEST_P(WindowAtDpi, SizesCentresAndScalesInput)
{
    const DWORD dpi = GetParam().dpi;
    constexpr wchar_t desktop[] = L"Control Panel\\Desktop";
    unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, desktop, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    DWORD previous = 0;
    DWORD size = sizeof(previous);
    const bool had_value =
        RegGetValueW(key.get(), nullptr, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &previous, &size) == ERROR_SUCCESS;
    // Puts back the old value or deletes the new one, also when an assertion returns early.
    const scope_exit restore([&] {
        if (had_value) {
            RegSetValueExW(key.get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous),
                           sizeof(previous));
        } else {
            RegDeleteValueW(key.get(), L"LogPixels");
        }
    });
    // Only a child started after this write runs at the new DPI.
    ASSERT_EQ(RegSetValueExW(key.get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi)),
              ERROR_SUCCESS);

    test_support::temp_folder folder;
    const auto report = folder.path() / L"dpi.txt";
    const auto child = test_support::start_child(L"window_at_dpi_child", report.wstring());
    ASSERT_EQ(child.wait(), 0u);

    std::ifstream in(report);
    UINT seen_dpi = 0;
    RECT full{};
    RECT small{};
    float x = 0;
    float y = 0;
    int down_width = 0;
    int down_height = 0;
    int paint_width = 0;
    int paint_height = 0;
    in >> seen_dpi >> full.left >> full.top >> full.right >> full.bottom >> small.left >> small.top >> small.right >>
        small.bottom >> x >> y >> down_width >> down_height >> paint_width >> paint_height;
    ASSERT_TRUE(in) << "the child's report is incomplete";
    EXPECT_EQ(seen_dpi, dpi);
    // Both windows are checked in device pixels; their logical sizes were 800 x 600 and 340 x 220.
    expect_centred_on_primary(full, GetParam().default_width, GetParam().default_height);
    expect_centred_on_primary(small, GetParam().small_width, GetParam().small_height);
    EXPECT_NEAR(x, GetParam().mouse_x, 1e-3);
    EXPECT_NEAR(y, GetParam().mouse_y, 1e-3);
    // Button and paint bounds divide the device size back by the scale; for example, 425 / 1.25 =
    // 340 at 120 DPI.
    EXPECT_EQ(down_width, 340);
    EXPECT_EQ(down_height, 220);
    EXPECT_EQ(paint_width, 340);
    EXPECT_EQ(paint_height, 220);
}

// At 144 DPI the scale is 1.5: 800 x 600 becomes 1200 x 900, 340 x 220 becomes 510 x 330, and the
// move (101, 51) becomes about (67.33, 34).
INSTANTIATE_TEST_SUITE_P(Dpis, WindowAtDpi,
                         testing::Values(dpi_case{"Dpi96", 96, 800, 600, 340, 220, 101.0f, 51.0f},
                                         dpi_case{"Dpi120", 120, 1000, 750, 425, 275, 80.8f, 40.8f},
                                         dpi_case{"Dpi144", 144, 1200, 900, 510, 330, 101.0f / 1.5f, 34.0f}),
                         test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
