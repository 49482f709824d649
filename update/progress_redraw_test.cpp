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

// A report that comes too soon after a repaint is not lost: the timer
// repaints it although no report follows, as when the update waits for the
// server after its last report. The interval is long so that the second
// report surely falls inside it.
TEST(ProgressRedraw, PutOffReportIsPaintedThoughNoReportFollows)
{
    test_support::start_gdiplus_for_tests();
    progress_window_state state;
    painted seen{&state};
    window target(progress_window_config(&seen, record_paint));
    open_window(target, GetModuleHandleW(nullptr));
    ASSERT_TRUE(pump_until([&] { return seen.paints > 0; })) << "the window never painted";
    {
        progress_redraw redraw(&target, std::chrono::milliseconds(1000));
        const on_update_progress report{&state, &redraw};
        report(updating, 0, 3000);
        ASSERT_TRUE(pump_until([&] { return seen.current == 0; })) << "the first report was not painted";
        report(updating, 1500, 3000);
        EXPECT_TRUE(pump_until([&] { return seen.current == 1500; })) << "the last report was never painted";
    }
    close_window(target);
}

} // namespace
} // namespace quen::um::executables::updater
