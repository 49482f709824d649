#include "update/progress_redraw.hpp"

#include "testing/screen_test_support.hpp"
#include "ui/window.hpp"
#include "update/progress.hpp"
#include "update/progress_window.hpp"
#include "update/update_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace quen::um::executables::updater {
namespace {

struct painted {
    const progress_window_state* state;
    std::atomic<std::uint64_t> current{~0ull};
    std::atomic<int> paints{0};
};

void record_paint(Gdiplus::Graphics&, const Gdiplus::Rect&, void* user_data)
{
    auto& seen = *static_cast<painted*>(user_data);
    seen.current = seen.state->current.load();
    ++seen.paints;
}

// Serves the window's messages until `done` holds or 10 s have passed.
template <typename Done>
bool pump_until(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    return true;
}

// Reports on this thread, as the worker makes them; the window is served
// between them. The interval is long, so that the second bar surely comes
// inside it.
class ProgressRedraw : public testing::Test {
protected:
    void SetUp() override
    {
        test_support::start_gdiplus_for_tests();
        open_window(target, GetModuleHandleW(nullptr));
        ASSERT_TRUE(pump_until([&] { return seen.paints > 0; })) << "the window never painted";
    }
    void TearDown() override { close_window(target); }

    progress_window_state state;
    painted seen{&state};
    window target{progress_window_config(&seen, record_paint)};
};

// Whether the window has asked for a repaint that it has not served yet. The
// update region changes only while messages are served, so between pumps it
// tells exactly what the reports asked for.
bool repaint_asked(const window& target)
{
    return GetUpdateRect(target.hwnd, nullptr, FALSE) != FALSE;
}

// A report too soon after a repaint is not lost: the end of the reports
// paints it although no report follows, as when the update ends in an error
// whose dialog shows beside the window.
TEST_F(ProgressRedraw, HeldBackBarIsPaintedAtTheEnd)
{
    {
        progress_redraw redraw(&target, std::chrono::milliseconds(60000));
        const on_update_progress report{&state, &redraw};
        report(updating, 0, 3000);
        ASSERT_TRUE(pump_until([&] { return seen.current == 0 && !repaint_asked(target); }))
            << "the first report was not painted";
        report(updating, 1500, 3000);
        EXPECT_FALSE(repaint_asked(target)) << "a bar inside the interval was drawn at once";
    }
    EXPECT_TRUE(repaint_asked(target)) << "the end did not draw the held-back bar";
    EXPECT_TRUE(pump_until([&] { return seen.current == 1500; })) << "the held-back report was never painted";
}

// A new status line does not wait for the interval.
TEST_F(ProgressRedraw, NewStatusIsPaintedAtOnce)
{
    progress_redraw redraw(&target, std::chrono::milliseconds(60000));
    const on_update_progress report{&state, &redraw};
    report(verifying, 0, 3);
    ASSERT_TRUE(pump_until([&] { return seen.current == 0 && !repaint_asked(target); }));
    report(waiting, 1, 2);
    EXPECT_TRUE(repaint_asked(target)) << "the new status waited";
    EXPECT_TRUE(pump_until([&] { return seen.current == 1; })) << "the new status was never painted";
}

} // namespace
} // namespace quen::um::executables::updater
