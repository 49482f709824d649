/*
 * Starts GDI+ either by raising on failure or once per process with the status ignored. The
 * startup token is dropped.
 */
#include "platform/gdiplus_startup.hpp"

#include "platform/gdiplus.hpp"

#include <mutex>

namespace quen::um::executables::updater {
namespace {

Gdiplus::Status start()
{
    const Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr);
}

} // namespace

void start_gdiplus()
{
    if (const Gdiplus::Status status = start(); status != Gdiplus::Ok) {
        throw gdiplus_startup_error(status);
    }
}

void start_gdiplus_once() noexcept
{
    static std::once_flag started;
    // call_once runs the lambda once, even with concurrent callers. A failed start is not retried.
    std::call_once(started, [] { (void)start(); });
}

} // namespace quen::um::executables::updater
