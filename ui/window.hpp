#pragma once
// A small framework for borderless popups drawn entirely with GDI+: sized and
// centred at the window's DPI, painted off-screen, every callback in logical
// (device-independent) pixels, and a modal message loop returning `result`.

#include "platform/gdiplus.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace quen::um::executables::updater {

struct window;

using measured_size = std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>;

using paint_callback = void (*)(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data);
using mouse_move_callback = void (*)(const Gdiplus::PointF& point, window& target, void* user_data);
using mouse_button_callback = void (*)(window& target, const Gdiplus::Rect& bounds, void* user_data);
using mouse_wheel_callback = void (*)(std::int32_t delta, window& target, void* user_data);
using measure_callback = measured_size (*)(Gdiplus::Graphics& graphics, void* user_data);

struct window_config {
    std::optional<std::int32_t> width;  // logical; empty means 800
    std::optional<std::int32_t> height; // logical; empty means 600
    void* user_data = nullptr;          // not owned
    paint_callback on_paint = nullptr;
    mouse_move_callback on_mouse_move = nullptr;
    mouse_button_callback on_mouse_down = nullptr;
    mouse_button_callback on_mouse_up = nullptr;
    mouse_wheel_callback on_mouse_wheel = nullptr;
    measure_callback on_measure = nullptr; // a present value replaces the configured size
};

// One open window. Its address is the subclass's reference data, so the
// record never moves; its end runs close_window, which leaves no window
// behind that could still deliver a message to it.
struct window {
    explicit window(window_config configuration) : config(configuration) {}
    ~window();
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    window_config config;
    HWND hwnd = nullptr;
    // Another thread (the update worker) may store it while this one reads it.
    std::atomic<std::int32_t> result{0};
    bool closed = false;
};

// Creates, places, subclasses and shows the window. Raises when the window
// cannot be created.
void open_window(window& target, HINSTANCE module_instance);

// Sizes the window to its logical size at its DPI and centres it, top-most,
// on the primary screen.
void place_window(HWND handle, const window_config& config);

LRESULT CALLBACK window_subclass_proc(HWND handle, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                      DWORD_PTR reference_data);

// Runs until the window is closed or WM_QUIT arrives; returns `result`. An
// exception raised by a callback leaves here.
std::int32_t run_message_loop(window& target);

// Ends a window that is not closed yet, with `result` 0. On the window's own
// thread it also removes the subclass and destroys a window that still
// exists. Raises nothing.
void close_window(window& target) noexcept;

// open_window, run_message_loop, then close_window; returns the loop's value.
std::int32_t show_window(window& target, HINSTANCE module_instance);

} // namespace quen::um::executables::updater
