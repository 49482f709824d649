/*
 * Runs a generic modal dialog and supplies the window callbacks that measure, paint and handle the
 * pointer for it. show_message_dialog copies the caller's record, fills in the language, and
 * passes the copy as user_data to every callback. Measure sizes the window from the message's
 * extent plus fixed margins. Paint draws the border, the body, the message and a centred row of
 * buttons. The mouse callbacks write the pointer and press positions into the copy and invalidate
 * the window, so the next paint shows the hover and pressed fills. Paint and mouse_up both place
 * the buttons with button_rect from the current bounds, so what is drawn and what is hit stay the
 * same.
 */
#include "ui/message_dialog.hpp"

#include "platform/gdiplus_startup.hpp"
#include "platform/text_encoding.hpp"
#include "ui/dialog_font.hpp"
#include "ui/user_default_language.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

namespace quen::um::executables::updater {
namespace {

constexpr Gdiplus::ARGB text_colour = 0xFFF0F0F0; // also the border
constexpr Gdiplus::ARGB body_colour = 0xFF121212;
constexpr Gdiplus::ARGB button_colour = 0xFF282828;
constexpr Gdiplus::ARGB button_hover_colour = 0xFF3C3C3C;
constexpr Gdiplus::ARGB button_pressed_colour = 0xFF1E1E1E;

constexpr wchar_t font_family[] = L"Verdana";
constexpr Gdiplus::REAL font_size = 12.0f;

constexpr INT margin = 30;          // left, top and right of the message
// The message area ends 90 above the bottom. The button row starts 60 above the bottom and is 30
// tall, so 30 pixels are left both above and below it.
constexpr INT bottom_margin = 90;   // room for the buttons
constexpr INT button_width = 100;
constexpr INT button_height = 30;
constexpr INT button_pitch = 110;   // a gap of 10
constexpr INT button_row_offset = 60; // the buttons' top edge above the window's bottom

// user_data must point at a message_dialog. show_message_dialog passes its working copy.
message_dialog& dialog_of(void* user_data)
{
    return *static_cast<message_dialog*>(user_data);
}

std::unique_ptr<Gdiplus::Font> make_font()
{
    return create_dialog_font(font_family, font_size, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
}

// Measure and paint use the same format, so the box paint fills is the one that was measured. Each
// line is centred on its own and none is wrapped.
std::unique_ptr<Gdiplus::StringFormat> make_string_format()
{
    auto format = std::make_unique<Gdiplus::StringFormat>(Gdiplus::StringFormat::GenericDefault());
    format->SetAlignment(Gdiplus::StringAlignmentCenter);
    format->SetLineAlignment(Gdiplus::StringAlignmentCenter);
    format->SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    return format;
}

// Left and top edges inside, right and bottom edges outside.
bool lies_in(const Gdiplus::PointF& point, const Gdiplus::Rect& rect)
{
    return static_cast<float>(rect.X) <= point.X && point.X < static_cast<float>(rect.X + rect.Width) &&
           static_cast<float>(rect.Y) <= point.Y && point.Y < static_cast<float>(rect.Y + rect.Height);
}

// The buttons sit centred in one row; the first starts at the floor of the
// half, which is negative when the row is wider than the window.
Gdiplus::Rect button_rect(INT width, INT height, std::size_t count, std::size_t index)
{
    // row is the window width minus the row's width, which is count times 100 plus 10 between
    // buttons. For 300 and two buttons: 300 - 220 + 10 = 90, so the buttons start at 45 and 155.
    // For 80 and one button: 80 - 110 + 10 = -20, so the button starts at -10.
    const INT row = width - button_pitch * static_cast<INT>(count) + (button_pitch - button_width);
    // Integer division truncates toward zero, and std::floor rounds down. For an odd negative row
    // such as -21, truncation gives -10 but floor gives -11. For 301 and two buttons, 45.5 becomes
    // 45.
    const INT first = static_cast<INT>(std::floor(static_cast<double>(row) / 2.0));
    return Gdiplus::Rect(first + button_pitch * static_cast<INT>(index), height - button_row_offset, button_width,
                         button_height);
}

void draw_text(Gdiplus::Graphics& graphics, const std::wstring& text, const Gdiplus::Font* font,
               const Gdiplus::RectF& layout, const Gdiplus::StringFormat& format, const Gdiplus::Brush& brush)
{
    // Without a font nothing is drawn. Measure likewise keeps a zero box, so the dialog falls back
    // to its minimum size.
    if (font != nullptr) {
        graphics.DrawString(text.c_str(), static_cast<INT>(text.size()), font, layout, &format, &brush);
    }
}

Gdiplus::RectF to_rect_f(const Gdiplus::Rect& rect)
{
    return Gdiplus::RectF(static_cast<Gdiplus::REAL>(rect.X), static_cast<Gdiplus::REAL>(rect.Y),
                          static_cast<Gdiplus::REAL>(rect.Width), static_cast<Gdiplus::REAL>(rect.Height));
}

} // namespace

std::int32_t show_message_dialog(const message_dialog& dialog)
{
    start_gdiplus_once();
    // The callbacks write mouse and press into this copy, never into the caller's record. The copy
    // lives on this stack until the modal show_window returns, which is as long as the window uses
    // user_data.
    message_dialog working_copy = dialog;
    if (working_copy.language.empty()) {
        working_copy.language = user_default_language();
    }
    window_config config;
    config.user_data = &working_copy;
    config.on_paint = message_dialog_paint;
    config.on_mouse_move = message_dialog_mouse_move;
    config.on_mouse_down = message_dialog_mouse_down;
    config.on_mouse_up = message_dialog_mouse_up;
    config.on_measure = message_dialog_measure;
    window dialog_window(config);
    // The value returned is whatever a button's on_click stored in the window's result before
    // closing it.
    return show_window(dialog_window, GetModuleHandleW(nullptr));
}

measured_size message_dialog_measure(Gdiplus::Graphics& graphics, void* user_data)
{
    const message_dialog& dialog = dialog_of(user_data);
    const std::wstring& text = text_for_language(dialog.message, dialog.language);
    const auto font = make_font();
    const auto format = make_string_format();
    Gdiplus::RectF box(0.0f, 0.0f, 0.0f, 0.0f);
    if (font != nullptr) {
        // A zero-sized layout rectangle puts no bound on the text, so box is the extent of the
        // unwrapped lines.
        graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), font.get(),
                               Gdiplus::RectF(0.0f, 0.0f, 0.0f, 0.0f), format.get(), &box);
    }
    // The 20 extra pixels give 10 on each side of the widest line. An empty message gives ceil(20)
    // + 60 = 80 wide and 0 + 30 + 90 = 120 tall.
    const auto width = static_cast<std::int32_t>(std::ceil(box.Width + 20.0f)) + 2 * margin;
    const auto height = static_cast<std::int32_t>(std::ceil(box.Height)) + margin + bottom_margin;
    return {width, height};
}

void message_dialog_paint(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data)
{
    const message_dialog& dialog = dialog_of(user_data);
    const Gdiplus::SolidBrush text_brush{Gdiplus::Color(text_colour)};
    const Gdiplus::SolidBrush body_brush{Gdiplus::Color(body_colour)};
    const Gdiplus::SolidBrush button_brush{Gdiplus::Color(button_colour)};
    const Gdiplus::SolidBrush hover_brush{Gdiplus::Color(button_hover_colour)};
    const Gdiplus::SolidBrush pressed_brush{Gdiplus::Color(button_pressed_colour)};
    const auto font = make_font();
    const auto format = make_string_format();
    const INT w = bounds.Width;
    const INT h = bounds.Height;

    // Only the outer ring of this fill stays visible: it is the 1-pixel border.
    graphics.FillRectangle(&text_brush, 0, 0, w, h);
    graphics.FillRectangle(&body_brush, 1, 1, w - 2, h - 2);
    // The layout rectangle is the message area that measure sized, so centred lines land in the
    // same place they were measured for.
    draw_text(graphics, text_for_language(dialog.message, dialog.language), font.get(),
              Gdiplus::RectF(static_cast<Gdiplus::REAL>(margin), static_cast<Gdiplus::REAL>(margin),
                             static_cast<Gdiplus::REAL>(w - 2 * margin),
                             static_cast<Gdiplus::REAL>(h - margin - bottom_margin)),
              *format, text_brush);

    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
        const Gdiplus::Rect rect = button_rect(w, h, dialog.buttons.size(), i);
        const bool hovered = lies_in(dialog.mouse, rect);
        // A button shows as pressed only when both the pointer and the press lie in it. With the
        // pointer alone in it, the button shows its hover fill.
        const Gdiplus::SolidBrush& fill =
            hovered && lies_in(dialog.press, rect) ? pressed_brush : hovered ? hover_brush : button_brush;
        graphics.FillRectangle(&fill, rect);
        draw_text(graphics, text_for_language(dialog.buttons[i].label, dialog.language), font.get(),
                  to_rect_f(rect), *format, text_brush);
    }
}

void message_dialog_mouse_move(const Gdiplus::PointF& point, window& target, void* user_data)
{
    dialog_of(user_data).mouse = point;
    // FALSE skips erasing the background, because paint covers the whole client area.
    InvalidateRect(target.hwnd, nullptr, FALSE);
}

void message_dialog_mouse_down(window& target, const Gdiplus::Rect&, void* user_data)
{
    message_dialog& dialog = dialog_of(user_data);
    // The press position is taken from the last move, not from this event, so it depends on a move
    // having been reported at that spot.
    dialog.press = dialog.mouse;
    InvalidateRect(target.hwnd, nullptr, FALSE);
}

void message_dialog_mouse_up(window& target, const Gdiplus::Rect& bounds, void* user_data)
{
    message_dialog& dialog = dialog_of(user_data);
    // A press on one button and a release on another runs nothing: both
    // positions must lie in the same button.
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
        const Gdiplus::Rect rect = button_rect(bounds.Width, bounds.Height, dialog.buttons.size(), i);
        if (lies_in(dialog.mouse, rect) && lies_in(dialog.press, rect)) {
            // Buttons never overlap, because the pitch of 110 is greater than the width of 100, so
            // at most one button matches. on_click may close the window, and the loop and the
            // reset below still run afterwards.
            dialog.buttons[i].on_click(target);
        }
    }
    // Resetting the press stops a later hover from showing the pressed fill.
    dialog.press = Gdiplus::PointF(0.0f, 0.0f);
    InvalidateRect(target.hwnd, nullptr, FALSE);
}

} // namespace quen::um::executables::updater
