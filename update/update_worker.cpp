/*
 * Runs the interactive update on its own thread. Each progress report is stored in the window's
 * shared state and passed on to the redraw object. At the end, the result is stored and the window
 * is closed with WM_CLOSE. Errors go to the fatal-error reports.
 */
#include "update/update_worker.hpp"

#include "app/fatal_error_report.hpp"
#include "platform/result_exception.hpp"
#include "ui/window.hpp"
#include "update/download_updates.hpp"

#include <exception>

namespace quen::um::executables::updater {
namespace {

constexpr int no_throttle = 0;

} // namespace

void on_update_progress::operator()(std::int32_t status, std::uint64_t current, std::uint64_t total) const
{
    state->total.store(total);
    state->current.store(current);
    state->status.store(status);
    redraw->report(status, current, total);
}

std::uint32_t update_worker_thread(std::unique_ptr<update_worker_context> context)
{
    try {
        // The callback keeps this object's address, so it must outlive the download_updates call.
        progress_redraw redraw(context->progress_window);
        const bool updated = download_updates(context->settings, context->session_id, no_throttle,
                                              on_update_progress{context->state, &redraw});
        // Stored before the close, which the window thread serves inside its
        // loop before the loop hands the result back.
        context->progress_window->result = updated ? 0 : 1;
        // SendMessageW returns only after the window thread has handled the close.
        SendMessageW(context->progress_window->hwnd, WM_CLOSE, 0, 0);
    } catch (const ResultException& e) {
        report_fatal_result_exception(e);
    } catch (const std::exception& e) {
        report_fatal_exception(e);
    }
    return 0;
}

} // namespace quen::um::executables::updater
