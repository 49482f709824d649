#include "testing/painted_bitmap.hpp"

namespace quen::um::executables::updater::test_support {

std::unique_ptr<Gdiplus::Bitmap> painted_bitmap(int width, int height, paint_function paint, void* data)
{
    auto bitmap = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppARGB);
    // Ended before the bitmap is handed out, so that all it drew is flushed into it.
    {
        Gdiplus::Graphics graphics(bitmap.get());
        paint(graphics, Gdiplus::Rect(0, 0, width, height), data);
    }
    return bitmap;
}

} // namespace quen::um::executables::updater::test_support
