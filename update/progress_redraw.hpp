#pragma once
// Asks the progress window to repaint at the pace of redraw_pacing, on the
// thread that reports: at once for a new status line or after a quiet
// interval, and at its end for a bar that a report too soon after a repaint
// held back. It runs nothing of its own between reports.

#include "update/progress_redraw_pacing.hpp"

#include <cstdint>

namespace quen::um::executables::updater {

struct window;

class progress_redraw {
public:
    explicit progress_redraw(window* target, std::chrono::milliseconds interval = progress_redraw_interval);
    // Draws what a held-back report showed, so the window is left on the
    // last report: the fatal-error dialog of the worker shows beside it.
    ~progress_redraw();
    progress_redraw(const progress_redraw&) = delete;
    progress_redraw& operator=(const progress_redraw&) = delete;

    // A report of the update, after the window's state holds it.
    void report(std::int32_t status, std::uint64_t current, std::uint64_t total);

private:
    void invalidate() const;

    window* target_;
    redraw_pacing pacing_;
};

} // namespace quen::um::executables::updater
