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

redraw_action redraw_pacing::report(const progress_picture& picture, time_point now)
{
    latest_ = picture;
    if (requested_ && *requested_ == picture) {
        // Back to what is on the screen: a put-off repaint has nothing to do.
        pending_ = false;
        return redraw_action::none;
    }
    if (!requested_ || now - last_redraw_ >= interval_) {
        requested_ = picture;
        last_redraw_ = now;
        pending_ = false;
        return redraw_action::redraw_now;
    }
    const bool already_pending = pending_;
    pending_ = true;
    return already_pending ? redraw_action::none : redraw_action::redraw_later;
}

bool redraw_pacing::deadline_reached(time_point now)
{
    if (!pending_) {
        return false;
    }
    pending_ = false;
    requested_ = latest_;
    last_redraw_ = now;
    return true;
}

} // namespace quen::um::executables::updater
