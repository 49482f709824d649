#include "testing/screen_test_support.hpp"

#include "branding/product_names.hpp"
#include "platform/gdi_owners.hpp"
#include "platform/gdiplus_startup.hpp"
#include "platform/unique_resource.hpp"
#include "testing/eventually.hpp"
#include "testing/host_programs.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quen::um::executables::updater::test_support {

void start_gdiplus_for_tests()
{
    start_gdiplus();
}

int run_xdotool(const std::string& arguments)
{
    // xdotool's commands and their values are words without blanks.
    std::vector<std::string> words;
    std::istringstream split(arguments);
    for (std::string word; split >> word;) {
        words.push_back(word);
    }
    return run_host_program("/usr/bin/xdotool", words);
}

std::unique_ptr<Gdiplus::Bitmap> capture_screen(const RECT& rect)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const window_dc screen(nullptr);
    const unique_memory_dc memory(CreateCompatibleDC(screen.get()));
    const unique_hbitmap pixels(CreateCompatibleBitmap(screen.get(), width, height));
    {
        const selected_object selected(memory.get(), pixels.get());
        if (!BitBlt(memory.get(), 0, 0, width, height, screen.get(), rect.left, rect.top, SRCCOPY)) {
            throw std::runtime_error("BitBlt of the screen failed");
        }
    }
    // The GDI+ bitmap copies the pixels, so the GDI bitmap may go.
    auto from_gdi = std::make_unique<Gdiplus::Bitmap>(pixels.get(), nullptr);
    auto copy = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics graphics(copy.get());
        graphics.DrawImage(from_gdi.get(), 0, 0, width, height);
    }
    return copy;
}

void save_png(Gdiplus::Bitmap& bitmap, const std::filesystem::path& path)
{
    UINT count = 0;
    UINT size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<std::byte> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, encoders);
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring_view(encoders[i].MimeType) == L"image/png") {
            if (bitmap.Save(path.c_str(), &encoders[i].Clsid, nullptr) != Gdiplus::Ok) {
                throw std::runtime_error("cannot save " + path.string());
            }
            return;
        }
    }
    throw std::runtime_error("no PNG encoder");
}

std::filesystem::path test_artifacts_folder()
{
    const wchar_t* folder = _wgetenv(L"TARVENDO_TEST_ARTIFACTS");
    if (folder == nullptr || *folder == L'\0') {
        return std::filesystem::current_path();
    }
    std::filesystem::path path(folder);
    // test.sh names the folder by its Unix path.
    if (!path.has_root_name() && folder[0] == L'/') {
        path = std::filesystem::path(L"Z:" + std::wstring(folder));
    }
    std::filesystem::create_directories(path);
    return path;
}

HWND wait_for_process_window(DWORD process_id, DWORD timeout_ms)
{
    HWND window = nullptr;
    eventually(
        [&] {
            window = nullptr;
            HWND found = nullptr;
            while ((found = FindWindowExW(nullptr, found, L"default", product_display_name)) != nullptr) {
                DWORD owner = 0;
                GetWindowThreadProcessId(found, &owner);
                if (owner == process_id && IsWindowVisible(found)) {
                    window = found;
                    break;
                }
            }
            // Visible to Win32 is not yet on the screen: under load Wine maps
            // the window on the X display well after that, and pointer input
            // sent before then reaches whatever lay there (a press is lost,
            // and the window only sees the move that its mapping brings).
            // The windows on the screen are one test's at a time.
            return window != nullptr && run_xdotool("search --onlyvisible --name Tarvendo") == 0;
        },
        std::chrono::milliseconds(timeout_ms));
    return window;
}

bool window_is_ready_for_input(HWND window)
{
    DWORD_PTR ignored = 0;
    return IsWindowVisible(window) && IsWindowEnabled(window) &&
           SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored) != 0 &&
           !GetUpdateRect(window, nullptr, FALSE);
}

Gdiplus::ARGB pixel_at(Gdiplus::Bitmap& bitmap, int x, int y)
{
    Gdiplus::Color colour;
    bitmap.GetPixel(x, y, &colour);
    return colour.GetValue();
}

} // namespace quen::um::executables::updater::test_support
