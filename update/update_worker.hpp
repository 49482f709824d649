#pragma once
// The thread that runs the update of interactive mode beside the progress
// window, reports into the window's state and closes the window at its end.

#include "update/progress_redraw.hpp"
#include "update/progress_window.hpp"
#include "update/server_settings.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace quen::um::executables::updater {

struct window;

// Everything refers to objects of the sequence, which waits for the worker
// to end before any of them ends.
struct update_worker_context {
    const server_settings& settings;
    const std::string& session_id;
    progress_window_state* state;
    window* progress_window;
};

// The progress callback of interactive mode: stores the report and asks the
// window thread to repaint when the window would show something new.
struct on_update_progress {
    progress_window_state* state;
    progress_redraw* redraw;

    void operator()(std::int32_t status, std::uint64_t current, std::uint64_t total) const;
};

// Runs the update without a receive limit, stores the window's result (0:
// files were updated, 1: not) and closes the window. An error of the update
// shows the fatal-error dialog on this thread; its "OK" ends the process, and
// any other close leaves the progress window open and the result unset.
// Always gives 0.
std::uint32_t update_worker_thread(std::unique_ptr<update_worker_context> context);

} // namespace quen::um::executables::updater
