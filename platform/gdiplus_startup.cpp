#include "platform/gdiplus_startup.hpp"

#include "platform/gdiplus.hpp"

#include <mutex>
#include <stdexcept>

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
    if (start() != Gdiplus::Ok) {
        throw std::runtime_error("GdiplusStartup");
    }
}

void start_gdiplus_once() noexcept
{
    static std::once_flag started;
    std::call_once(started, [] { (void)start(); });
}

} // namespace quen::um::executables::updater
