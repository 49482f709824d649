#include "update/progress_redraw_pacing.hpp"

#include "update/progress_window.hpp"

namespace quen::um::executables::updater {

progress_picture progress_picture_of(std::int32_t status, std::uint64_t current, std::uint64_t total)
{
    // The joke of `waiting` is chosen at the paint, so one picture stands for
    // all of them.
    if (total == 0) {
        return {status, false, 0};
    }
    return {status, true, progress_fill_width(current, total)};
}

bool redraw_pacing::report(const progress_picture& picture, time_point now)
{
    latest_ = picture;
    if (drawn_ && *drawn_ == picture) {
        // Back to what is on the screen: nothing held back is left to draw.
        held_back_ = false;
        return false;
    }
    if (!drawn_ || drawn_->status != picture.status || now - last_redraw_ >= interval_) {
        drawn_ = picture;
        last_redraw_ = now;
        held_back_ = false;
        return true;
    }
    held_back_ = true;
    return false;
}

bool redraw_pacing::flush()
{
    if (!held_back_) {
        return false;
    }
    held_back_ = false;
    drawn_ = latest_;
    return true;
}

} // namespace quen::um::executables::updater
