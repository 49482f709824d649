#include "update/progress_redraw.hpp"

#include "ui/window.hpp"

#include <algorithm>

namespace quen::um::executables::updater {
namespace {

// A relative due time in the timer's units of 100 ns, negative.
FILETIME relative_due_time(std::chrono::steady_clock::duration wait)
{
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(wait);
    const std::int64_t due = -std::max<std::int64_t>(ticks.count(), 1);
    ULARGE_INTEGER value{};
    value.QuadPart = static_cast<ULONGLONG>(due);
    return FILETIME{value.LowPart, value.HighPart};
}

} // namespace

progress_redraw::progress_redraw(window* target, std::chrono::milliseconds interval)
    : target_(target), pacing_(interval), timer_(CreateThreadpoolTimer(&progress_redraw::on_timer, this, nullptr))
{
}

progress_redraw::~progress_redraw()
{
    if (timer_ != nullptr) {
        SetThreadpoolTimer(timer_, nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(timer_, TRUE);
        CloseThreadpoolTimer(timer_);
    }
}

void progress_redraw::report(std::int32_t status, std::uint64_t current, std::uint64_t total)
{
    if (timer_ == nullptr) {
        invalidate();
        return;
    }
    redraw_action action = redraw_action::none;
    std::chrono::steady_clock::time_point due;
    {
        const std::lock_guard<std::mutex> held(lock_);
        action = pacing_.report(progress_picture_of(status, current, total), std::chrono::steady_clock::now());
        due = pacing_.due();
    }
    if (action == redraw_action::redraw_now) {
        invalidate();
    } else if (action == redraw_action::redraw_later) {
        FILETIME when = relative_due_time(due - std::chrono::steady_clock::now());
        SetThreadpoolTimer(timer_, &when, 0, 0);
    }
}

void CALLBACK progress_redraw::on_timer(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER)
{
    auto& redraw = *static_cast<progress_redraw*>(self);
    bool due = false;
    {
        const std::lock_guard<std::mutex> held(redraw.lock_);
        due = redraw.pacing_.deadline_reached(std::chrono::steady_clock::now());
    }
    if (due) {
        redraw.invalidate();
    }
}

void progress_redraw::invalidate() const
{
    // After the window has gone this does nothing.
    InvalidateRect(target_->hwnd, nullptr, FALSE);
}

} // namespace quen::um::executables::updater
