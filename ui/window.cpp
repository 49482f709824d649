#include "ui/window.hpp"

#include "branding/product_names.hpp"
#include "platform/gdi_owners.hpp"
#include "platform/raise.hpp"
#include "platform/unique_resource.hpp"

#include <commctrl.h>
#include <windowsx.h>

#include <exception>

namespace quen::um::executables::updater {
namespace {

constexpr wchar_t class_name[] = L"default";

constexpr UINT_PTR subclass_id = 0;
// Posted after WM_CLOSE so that the loop, which looks at `closed` only when a
// message arrives, always gets one.
constexpr UINT wake_up_message = 78;

// A callback's exception must not unwind through the system's frames between
// DispatchMessageW and the subclass procedure; it waits here until the loop
// of this thread is back in our own code. It belongs to the window whose
// callback raised it: a loop that ends on WM_QUIT never rethrows it, and the
// window's end drops it, so it never reaches the thread's next window.
struct pending_exception {
    HWND source = nullptr;
    std::exception_ptr error;
};
thread_local pending_exception pending_callback_exception;

void rethrow_pending_callback_exception()
{
    if (pending_callback_exception.error) {
        std::rethrow_exception(std::exchange(pending_callback_exception, {}).error);
    }
}

float scale_of(HWND handle)
{
    return static_cast<float>(GetDpiForWindow(handle)) / 96.0f;
}

Gdiplus::Rect logical_window_rect(HWND handle)
{
    const float s = scale_of(handle);
    RECT device{};
    GetWindowRect(handle, &device);
    return Gdiplus::Rect(0, 0, static_cast<INT>(static_cast<float>(device.right - device.left) / s),
                         static_cast<INT>(static_cast<float>(device.bottom - device.top) / s));
}

// The frame is composed in a bitmap and reaches the screen in one copy, so
// nothing flickers.
void paint_off_screen(HWND handle, const window_config& config)
{
    const paint_scope paint(handle);
    const HDC device_context = paint.dc();
    const int device_width = paint.paint().rcPaint.right;
    const int device_height = paint.paint().rcPaint.bottom;
    if (device_width <= 0 || device_height <= 0) {
        return;
    }
    const float s = scale_of(handle);
    const Gdiplus::Rect bounds(0, 0, static_cast<INT>(static_cast<float>(device_width) / s),
                               static_cast<INT>(static_cast<float>(device_height) / s));

    Gdiplus::Bitmap frame(device_width, device_height, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics graphics(&frame);
        graphics.ScaleTransform(s, s, Gdiplus::MatrixOrderPrepend);
        if (config.on_paint != nullptr) {
            config.on_paint(graphics, bounds, config.user_data);
        }
    }
    Gdiplus::Graphics screen(device_context);
    screen.DrawImage(&frame, 0, 0);
}

LRESULT handle_message(HWND handle, UINT message, WPARAM wparam, LPARAM lparam, window& target)
{
    const window_config& config = target.config;
    switch (message) {
    case WM_PAINT:
        paint_off_screen(handle, config);
        return 0;
    case WM_CLOSE:
        // Nothing is destroyed here: the loop does that on the next message.
        target.closed = true;
        PostMessageW(handle, wake_up_message, 0, 0);
        return 0;
    case WM_ERASEBKGND:
        return 1; // the paint covers the whole window
    case WM_MOUSEMOVE:
        if (config.on_mouse_move != nullptr) {
            const float s = scale_of(handle);
            const Gdiplus::PointF point(static_cast<float>(GET_X_LPARAM(lparam)) / s,
                                        static_cast<float>(GET_Y_LPARAM(lparam)) / s);
            config.on_mouse_move(point, target, config.user_data);
        }
        return 0;
    case WM_LBUTTONDOWN:
        if (config.on_mouse_down != nullptr) {
            config.on_mouse_down(target, logical_window_rect(handle), config.user_data);
        }
        return 0;
    case WM_LBUTTONUP:
        if (config.on_mouse_up != nullptr) {
            config.on_mouse_up(target, logical_window_rect(handle), config.user_data);
        }
        return 0;
    case WM_MOUSEWHEEL:
        if (config.on_mouse_wheel != nullptr) {
            config.on_mouse_wheel(GET_WHEEL_DELTA_WPARAM(wparam), target, config.user_data);
        }
        return 0;
    case WM_DPICHANGED:
        // The suggested rectangle is not used: the window keeps its logical
        // size and stays centred on the primary screen.
        place_window(handle, config);
        InvalidateRect(handle, nullptr, FALSE);
        return DefSubclassProc(handle, message, wparam, lparam);
    default:
        return DefSubclassProc(handle, message, wparam, lparam);
    }
}

} // namespace

window::~window()
{
    close_window(*this);
}

void open_window(window& target, HINSTANCE module_instance)
{
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = module_instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = class_name;
    // From the second window on the class exists already and is used as it is.
    RegisterClassW(&window_class);

    const HWND handle =
        check_last_error(0xd63565342dd1daf2, CreateWindowExW(0, class_name, product_display_name, WS_POPUP, 0, 0, 0, 0,
                                                             nullptr, nullptr, module_instance, nullptr));
    // Until the record holds the handle, nobody else would destroy it.
    unique_hwnd owned(handle);
    place_window(handle, target.config);

    target.hwnd = owned.release();
    target.closed = false;
    SetWindowSubclass(handle, window_subclass_proc, subclass_id, reinterpret_cast<DWORD_PTR>(&target));
    ShowWindow(handle, SW_SHOWNORMAL);
    rethrow_pending_callback_exception();
}

void place_window(HWND handle, const window_config& config)
{
    const UINT dpi = GetDpiForWindow(handle);
    std::int32_t w = config.width.value_or(800);
    std::int32_t h = config.height.value_or(600);
    if (config.on_measure != nullptr) {
        const paint_scope paint(handle);
        Gdiplus::Graphics graphics(paint.dc());
        const auto [measured_width, measured_height] = config.on_measure(graphics, config.user_data);
        w = measured_width.value_or(w);
        h = measured_height.value_or(h);
    }
    const float s = static_cast<float>(dpi) / 96.0f;
    const float device_width = static_cast<float>(w) * s;
    const float device_height = static_cast<float>(h) * s;
    const float screen_width = static_cast<float>(GetSystemMetricsForDpi(SM_CXSCREEN, dpi));
    const float screen_height = static_cast<float>(GetSystemMetricsForDpi(SM_CYSCREEN, dpi));
    SetWindowPos(handle, HWND_TOPMOST, static_cast<int>((screen_width - device_width) * 0.5f),
                 static_cast<int>((screen_height - device_height) * 0.5f), static_cast<int>(device_width),
                 static_cast<int>(device_height), SWP_SHOWWINDOW);
}

LRESULT CALLBACK window_subclass_proc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                      DWORD_PTR reference_data)
{
    try {
        return handle_message(handle, message, wparam, lparam, *reinterpret_cast<window*>(reference_data));
    } catch (...) {
        if (!pending_callback_exception.error) {
            pending_callback_exception = {handle, std::current_exception()};
        }
        return 0;
    }
}

std::int32_t run_message_loop(window& target)
{
    MSG message{};
    // A WM_QUIT (0) ends the loop like an error (-1) does, without destroying.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Messages sent from other threads are handled inside GetMessageW.
        rethrow_pending_callback_exception();
        if (target.closed) {
            DestroyWindow(target.hwnd);
            break;
        }
        DispatchMessageW(&message);
        rethrow_pending_callback_exception();
    }
    return target.result;
}

void close_window(window& target) noexcept
{
    if (target.hwnd == nullptr) {
        return;
    }
    if (pending_callback_exception.source == target.hwnd) {
        pending_callback_exception = {};
    }
    if (!target.closed) {
        target.result = 0;
        SendMessageW(target.hwnd, WM_CLOSE, 0, 0);
    }
    // After a WM_QUIT, an exception out of a callback, or a loop that never
    // ran, the window still exists and its subclass points at this record.
    // Only the owning thread may take the subclass off and destroy it; the
    // subclass being there proves that the handle is still this window's.
    if (GetWindowThreadProcessId(target.hwnd, nullptr) == GetCurrentThreadId() &&
        RemoveWindowSubclass(target.hwnd, window_subclass_proc, subclass_id)) {
        DestroyWindow(target.hwnd);
    }
}

std::int32_t show_window(window& target, HINSTANCE module_instance)
{
    open_window(target, module_instance);
    const scope_exit end([&] { close_window(target); });
    return run_message_loop(target);
}

} // namespace quen::um::executables::updater
