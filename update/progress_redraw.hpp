#pragma once
// Asks the progress window to repaint at the pace of redraw_pacing: at once
// for a change after a quiet interval, from a thread-pool timer for a change
// that came too soon, so the last report is drawn even when none follows.

#include "update/progress_redraw_pacing.hpp"

#include <windows.h>

#include <cstdint>
#include <mutex>

namespace quen::um::executables::updater {

struct window;

class progress_redraw {
public:
    explicit progress_redraw(window* target, std::chrono::milliseconds interval = progress_redraw_interval);
    // Waits for a repaint request that the timer is making.
    ~progress_redraw();
    progress_redraw(const progress_redraw&) = delete;
    progress_redraw& operator=(const progress_redraw&) = delete;

    // A report of the update, after the window's state holds it.
    void report(std::int32_t status, std::uint64_t current, std::uint64_t total);

private:
    static void CALLBACK on_timer(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER);
    void invalidate() const;

    window* target_;
    std::mutex lock_;
    redraw_pacing pacing_;
    PTP_TIMER timer_ = nullptr; // null: every report repaints, as without pacing
};

} // namespace quen::um::executables::updater
