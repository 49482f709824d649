#pragma once
// The one place that starts GDI+ (version 1, no debug callback, the
// background thread and external codecs not suppressed). GDI+ is never shut
// down: a dialog may be the last thing the process does, so the token is
// never kept.

namespace quen::um::executables::updater {

// Raises runtime_error "GdiplusStartup" when GDI+ does not start.
void start_gdiplus();

// The first call starts GDI+; its status is not looked at and it is not
// retried. Safe from any thread.
void start_gdiplus_once() noexcept;

} // namespace quen::um::executables::updater
