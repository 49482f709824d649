#pragma once
// A window's paint callback run on a bitmap of the test's own, so that a
// test reads the pixels without a window or the screen.

#include "platform/gdiplus.hpp"

#include <memory>

namespace quen::um::executables::updater::test_support {

// The framework's callback form: graphics, the client area, the window's data.
using paint_function = void (*)(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* data);

// A fresh 32-bit ARGB bitmap of that size with what `paint` drew into all of it.
std::unique_ptr<Gdiplus::Bitmap> painted_bitmap(int width, int height, paint_function paint, void* data);

} // namespace quen::um::executables::updater::test_support
