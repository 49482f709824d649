/*
 * Ties redraw_pacing to a window: each report becomes a picture timed by the steady clock, and a
 * true answer becomes an InvalidateRect. The destructor's flush paints a held-back bar.
 */
#include "update/progress_redraw.hpp"

#include "ui/window.hpp"

#include <windows.h>

namespace quen::um::executables::updater {

progress_redraw::progress_redraw(window* target, std::chrono::milliseconds interval)
    : target_(target), pacing_(interval)
{
}

progress_redraw::~progress_redraw()
{
    if (pacing_.flush()) {
        invalidate();
    }
}

void progress_redraw::report(std::int32_t status, std::uint64_t current, std::uint64_t total)
{
    if (pacing_.report(progress_picture_of(status, current, total), std::chrono::steady_clock::now())) {
        invalidate();
    }
}

// FALSE leaves the background unerased, and target_ must point to a live window record.
void progress_redraw::invalidate() const
{
    // After the window has gone this does nothing.
    InvalidateRect(target_->hwnd, nullptr, FALSE);
}

} // namespace quen::um::executables::updater
