#pragma once
// Owners of GDI objects and device contexts.

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <utility>

namespace quen::um::executables::updater {

// Bitmaps, fonts, brushes and pens: anything that DeleteObject releases.
template <typename Object>
using unique_gdi_object = unique_resource<null_is_empty_traits<Object, &DeleteObject>>;
using unique_hbitmap = unique_gdi_object<HBITMAP>;
// A memory device context from CreateCompatibleDC.
using unique_memory_dc = unique_resource<null_is_empty_traits<HDC, &DeleteDC>>;

// The device context of a window (or of the screen, for a null window), from
// GetDC; released with the window it was taken from.
class window_dc {
public:
    explicit window_dc(HWND window) noexcept : window_(window), dc_(GetDC(window)) {}
    window_dc(const window_dc&) = delete;
    window_dc& operator=(const window_dc&) = delete;
    ~window_dc()
    {
        if (dc_ != nullptr) {
            ReleaseDC(window_, dc_);
        }
    }
    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// BeginPaint until the scope ends, EndPaint then; a window procedure must end
// every paint it begins, also when drawing throws.
class paint_scope {
public:
    explicit paint_scope(HWND window) noexcept : window_(window), dc_(BeginPaint(window, &paint_)) {}
    paint_scope(const paint_scope&) = delete;
    paint_scope& operator=(const paint_scope&) = delete;
    ~paint_scope() { EndPaint(window_, &paint_); }
    HDC dc() const noexcept { return dc_; }
    const PAINTSTRUCT& paint() const noexcept { return paint_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// An object selected into a device context, the previous one selected back
// when the scope ends, so that the object can then be deleted.
class selected_object {
public:
    selected_object(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(SelectObject(dc, object)) {}
    selected_object(const selected_object&) = delete;
    selected_object& operator=(const selected_object&) = delete;
    ~selected_object()
    {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) {
            SelectObject(dc_, previous_);
        }
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

} // namespace quen::um::executables::updater
