#pragma once
// The one place that starts GDI+ (version 1, no debug callback, the
// background thread and external codecs not suppressed). GDI+ is never shut
// down: a dialog may be the last thing the process does, so the token is
// never kept.

#include <stdexcept>

namespace quen::um::executables::updater {

// What a start that fails raises: the text stays "GdiplusStartup", which the
// fatal-error dialog shows, and the status says why (a Gdiplus::Status).
class gdiplus_startup_error : public std::runtime_error {
public:
    explicit gdiplus_startup_error(int status) : std::runtime_error("GdiplusStartup"), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// Raises gdiplus_startup_error when GDI+ does not start.
void start_gdiplus();

// The first call starts GDI+; its status is not looked at and it is not
// retried. Safe from any thread.
void start_gdiplus_once() noexcept;

} // namespace quen::um::executables::updater
