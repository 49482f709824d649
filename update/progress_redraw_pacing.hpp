#pragma once
// When the progress window repaints. The update reports after every chunk
// of the reply, thousands of times a second, while the window changes only
// when its status line or the width of its bar does; a repaint per report
// costs the worker time for nothing. A new status line is drawn at once, and
// so is a new bar once the interval has passed since the last repaint; a bar
// that came sooner is held back, and the next report or the end of the
// update (flush) draws it. Nothing runs between reports: no timer and no
// thread of its own. Time is given by the caller.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quen::um::executables::updater {

// What the progress window draws for one report.
struct progress_picture {
    std::int32_t status = 0;
    bool bar = false;      // a total is known, so the track shows
    std::int32_t fill = 0; // the bar's fill in logical pixels
    bool operator==(const progress_picture&) const = default;
};

progress_picture progress_picture_of(std::int32_t status, std::uint64_t current, std::uint64_t total);

// About twenty repaints a second at most while the status stays.
inline constexpr std::chrono::milliseconds progress_redraw_interval{50};

class redraw_pacing {
public:
    using time_point = std::chrono::steady_clock::time_point;

    explicit redraw_pacing(std::chrono::milliseconds interval = progress_redraw_interval) : interval_(interval) {}

    // True when the window must repaint now.
    bool report(const progress_picture& picture, time_point now);
    // At the end of the reports: true when the window must repaint because
    // it does not show the latest report.
    bool flush();

private:
    std::chrono::milliseconds interval_;
    std::optional<progress_picture> drawn_; // what the last repaint drew
    progress_picture latest_;
    bool held_back_ = false;
    time_point last_redraw_{};
};

} // namespace quen::um::executables::updater
