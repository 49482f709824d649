#pragma once
// The small window of interactive mode: the logo, one status line and a
// progress bar, on a background that tells which update server is in use.

#include "platform/gdiplus.hpp"
#include "ui/window.hpp"
#include "update/server_settings.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quen::um::executables::updater {

inline constexpr std::int32_t progress_window_width = 340;
inline constexpr std::int32_t progress_window_height = 220;
inline constexpr WORD progress_logo_resource = 101;
inline constexpr const wchar_t* progress_logo_resource_type = L"PNG";

// The window's user data. The worker thread stores the three progress fields
// while the window thread paints them, so they are atomics; a paint may still
// see a new total with an old current count, which only shows for one frame.
struct progress_window_state {
    std::unique_ptr<Gdiplus::Bitmap> logo; // may be null, or hold no image
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> current{0};
    std::atomic<std::int32_t> status{0};
    server_settings settings; // only base_url is read, for the background
};

// Red for a development environment, amber for staging, blue for the local
// development server, else the normal dark background (ARGB).
Gdiplus::ARGB progress_background_colour(std::string_view base_url);

// The status line for an update_status value; one of the jokes, chosen anew
// at each call, for `waiting`.
const wchar_t* progress_status_text(std::int32_t status);

// Width of the bar's fill in logical pixels for current of total (not 0);
// not clamped.
std::int32_t progress_fill_width(std::uint64_t current, std::uint64_t total);

// The window's on_paint; user_data is the progress_window_state.
void paint_progress_window(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data);

// The window's size with its user data and paint callback (by default the
// window's own; the tests and the benchmark count paints in front of it).
window_config progress_window_config(void* user_data, paint_callback on_paint = paint_progress_window);

// A PNG resource of the module as a GDI+ bitmap: null when the resource is
// missing or cannot be copied, a bitmap holding no image when it cannot be
// decoded. Never raises. The memory behind the bitmap's stream lives as long
// as the bitmap.
std::unique_ptr<Gdiplus::Bitmap> load_png_resource(HMODULE module, WORD identifier, const wchar_t* type);

} // namespace quen::um::executables::updater
