#pragma once
// Where the agreement dialog's parts lie, shared by its paint and its input
// handling, in logical pixels.

#include "ui/eula_dialog.hpp"

#include <cstddef>

namespace quen::um::executables::updater::eula_geometry {

inline constexpr INT button_width = 100;
inline constexpr INT button_height = 30;
inline constexpr INT button_pitch = 110;      // a gap of 10
inline constexpr INT button_row_offset = 60;  // the buttons' top edge above the window's bottom
inline constexpr float thumb_inset_right = 20.0f;
inline constexpr float thumb_inset_top = 10.0f;
inline constexpr float thumb_width = 10.0f;
inline constexpr float thumb_height = 50.0f;

// Left and top edges inside, right and bottom edges outside.
inline bool lies_in(const Gdiplus::PointF& point, const Gdiplus::RectF& rect)
{
    return rect.X <= point.X && point.X < rect.X + rect.Width && rect.Y <= point.Y && point.Y < rect.Y + rect.Height;
}

inline Gdiplus::RectF to_rect_f(const Gdiplus::Rect& rect)
{
    return Gdiplus::RectF(static_cast<Gdiplus::REAL>(rect.X), static_cast<Gdiplus::REAL>(rect.Y),
                          static_cast<Gdiplus::REAL>(rect.Width), static_cast<Gdiplus::REAL>(rect.Height));
}

// How far the text is moved up: nothing at the top, and at the end of the
// travel the layout's final cursor comes to the panel's height. A text
// shorter than the panel gives a negative offset.
inline float text_offset(const eula_dialog_state& state)
{
    return static_cast<float>(state.scroll) / static_cast<float>(eula_thumb_travel) *
           (state.content_end.Y - state.panel.Height);
}

inline Gdiplus::RectF thumb_rect(const eula_dialog_state& state)
{
    return Gdiplus::RectF(state.panel.X + state.panel.Width - thumb_inset_right,
                          state.panel.Y + thumb_inset_top + static_cast<float>(state.scroll), thumb_width,
                          thumb_height);
}

// The row is centred on the width given; integer division drops the fraction.
inline Gdiplus::Rect button_rect(INT width, INT height, std::size_t count, std::size_t index)
{
    const INT first = (width - button_pitch * static_cast<INT>(count) + (button_pitch - button_width)) / 2;
    return Gdiplus::Rect(first + button_pitch * static_cast<INT>(index), height - button_row_offset, button_width,
                         button_height);
}

// A run as it lies on the screen at the current scroll position.
inline bool lies_on_run(const Gdiplus::PointF& point, const text_item& item, float offset)
{
    const Gdiplus::RectF& b = item.bounds;
    return b.X <= point.X && point.X < b.X + b.Width && b.Y <= point.Y + offset && point.Y + offset < b.Y + b.Height;
}

} // namespace quen::um::executables::updater::eula_geometry
