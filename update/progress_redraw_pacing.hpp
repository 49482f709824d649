#pragma once
// When the progress window repaints. The update reports after every chunk
// of the reply, thousands of times a second, while the window changes only
// when its status line or the width of its bar does; a repaint per report
// costs the worker time for nothing. A change is drawn at once when the last
// repaint is old enough, otherwise once the interval has passed, so the
// last state always reaches the screen. Time is given by the caller.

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

// About twenty repaints a second at most.
inline constexpr std::chrono::milliseconds progress_redraw_interval{50};

enum class redraw_action {
    none,       // the window shows it already, or a later repaint is already due
    redraw_now, // repaint now
    redraw_later, // repaint at due(), then ask deadline_reached
};

class redraw_pacing {
public:
    using time_point = std::chrono::steady_clock::time_point;

    explicit redraw_pacing(std::chrono::milliseconds interval = progress_redraw_interval) : interval_(interval) {}

    redraw_action report(const progress_picture& picture, time_point now);
    // When the repaint that report() put off is due.
    time_point due() const { return last_redraw_ + interval_; }
    // At the put-off repaint's time: true when the window must repaint now
    // because it does not show the latest report.
    bool deadline_reached(time_point now);

private:
    std::chrono::milliseconds interval_;
    std::optional<progress_picture> requested_; // what the last repaint drew
    progress_picture latest_;
    bool pending_ = false;
    time_point last_redraw_{};
};

} // namespace quen::um::executables::updater
