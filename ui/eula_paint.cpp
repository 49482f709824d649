#include "ui/eula_dialog.hpp"
#include "ui/eula_dialog_geometry.hpp"

namespace quen::um::executables::updater {

using namespace eula_geometry;

// Every paint draws the whole frame and every run: the clip hides the runs
// outside the text area. GDI+ statuses are not looked at.
void eula_paint(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data)
{
    const eula_dialog_state& state = *static_cast<const eula_dialog_state*>(user_data);
    const INT w = bounds.Width;
    const INT h = bounds.Height;

    // What stays of the first fill is the window's 1-pixel border.
    graphics.FillRectangle(state.text_brush, 0, 0, w, h);
    graphics.FillRectangle(state.background_brush, 1, 1, w - 2, h - 2);
    // The panel with a 1-pixel frame.
    const Gdiplus::RectF& panel = state.panel;
    graphics.FillRectangle(state.secondary_pressed_brush, panel);
    graphics.FillRectangle(state.panel_brush,
                           Gdiplus::RectF(panel.X + 1.0f, panel.Y + 1.0f, panel.Width - 2.0f, panel.Height - 2.0f));

    // The saved transform holds the framework's DPI scale; the scroll offset
    // is prepended to it, so it counts in logical pixels.
    Gdiplus::Matrix saved;
    graphics.GetTransform(&saved);
    graphics.SetClip(state.clip, Gdiplus::CombineModeReplace);
    graphics.TranslateTransform(0.0f, -text_offset(state), Gdiplus::MatrixOrderPrepend);
    const Gdiplus::StringFormat* typographic = Gdiplus::StringFormat::GenericTypographic();
    for (const text_item& item : state.items) {
        graphics.DrawString(item.text.c_str(), static_cast<INT>(item.text.size()), item.font, item.bounds,
                            typographic, item.brush);
    }
    graphics.SetTransform(&saved);
    graphics.ResetClip();

    const Gdiplus::RectF thumb = thumb_rect(state);
    const bool on_thumb = lies_in(state.mouse, thumb);
    graphics.FillRectangle(on_thumb && state.dragging ? state.secondary_pressed_brush
                           : on_thumb                 ? state.secondary_hover_brush
                                                      : state.secondary_brush,
                           thumb);

    for (std::size_t i = 0; i < state.buttons.size(); ++i) {
        const Gdiplus::RectF rect = to_rect_f(button_rect(w, h, state.buttons.size(), i));
        const bool hovered = lies_in(state.mouse, rect);
        const bool pressed = hovered && lies_in(state.press, rect);
        const bool primary = i == 0;
        const Gdiplus::Brush* fill = pressed   ? (primary ? state.primary_pressed_brush : state.secondary_pressed_brush)
                                     : hovered ? (primary ? state.primary_hover_brush : state.secondary_hover_brush)
                                               : (primary ? state.primary_brush : state.secondary_brush);
        graphics.FillRectangle(fill, rect);

        Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericDefault());
        format.SetAlignment(Gdiplus::StringAlignmentCenter);
        format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
        const std::wstring& label = text_for_language(state.buttons[i].label, state.language);
        graphics.DrawString(label.c_str(), static_cast<INT>(label.size()), state.button_font, rect, &format,
                            state.text_brush);
    }
}

} // namespace quen::um::executables::updater
