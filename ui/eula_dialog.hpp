#pragma once
// The end-user agreement in a modal, borderless, top-most window: the laid-
// out text scrolls in a dark panel with a thumb that the pointer drags and
// the wheel moves, links open in the user's default handler, and "Accept" or
// "Cancel" ends it. Every close but "Cancel" counts as acceptance.

#include "ui/dialog_button.hpp"
#include "ui/eula_layout.hpp"
#include "platform/gdiplus.hpp"
#include "ui/window.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quen::um::executables::updater {

inline constexpr std::int32_t eula_dialog_width = 680;
inline constexpr std::int32_t eula_dialog_height = 500;
inline constexpr std::int32_t eula_thumb_travel = 310; // panel height - 20 - 50

struct eula_dialog_state {
    std::vector<text_item> items;
    std::string language; // whose label translations show
    std::vector<dialog_button> buttons; // "Accept", then "Cancel"
    Gdiplus::PointF mouse{0.0f, 0.0f};  // the pointer's last position
    Gdiplus::PointF press{0.0f, 0.0f};  // where the last press was; (0, 0) after a release
    Gdiplus::PointF content_end{0.0f, 0.0f}; // the layout's final cursor; its y is the content height
    Gdiplus::RectF panel{30.0f, 30.0f, 620.0f, 380.0f};
    Gdiplus::RectF clip{45.0f, 45.0f, 570.0f, 350.0f};
    const Gdiplus::Font* button_font = nullptr;
    const Gdiplus::Brush* text_brush = nullptr;
    const Gdiplus::Brush* background_brush = nullptr;
    const Gdiplus::Brush* secondary_brush = nullptr;
    const Gdiplus::Brush* primary_brush = nullptr;
    const Gdiplus::Brush* primary_hover_brush = nullptr;
    const Gdiplus::Brush* primary_pressed_brush = nullptr;
    const Gdiplus::Brush* secondary_hover_brush = nullptr;
    const Gdiplus::Brush* secondary_pressed_brush = nullptr;
    const Gdiplus::Brush* panel_brush = nullptr;
    std::int32_t scroll = 0; // the thumb position, 0 to eula_thumb_travel
    bool dragging = false;
    HCURSOR hand_cursor = nullptr; // the shared system cursor, never destroyed
};

// What the dialog draws with, made in this order and released in reverse:
// the measuring surface, the three fonts, then the ten brushes.
struct eula_resources {
    eula_resources();
    eula_resources(const eula_resources&) = delete;
    eula_resources& operator=(const eula_resources&) = delete;

    std::unique_ptr<Gdiplus::Bitmap> measuring_bitmap;
    std::unique_ptr<Gdiplus::Graphics> measuring_graphics;
    // Empty when no installed family gives a usable font.
    std::unique_ptr<Gdiplus::Font> body_font;
    std::unique_ptr<Gdiplus::Font> heading_font;
    std::unique_ptr<Gdiplus::Font> link_font;
    Gdiplus::SolidBrush text_brush;
    Gdiplus::SolidBrush background_brush;
    Gdiplus::SolidBrush primary_brush;
    Gdiplus::SolidBrush primary_hover_brush;
    Gdiplus::SolidBrush primary_pressed_brush;
    Gdiplus::SolidBrush secondary_brush;
    Gdiplus::SolidBrush secondary_hover_brush;
    Gdiplus::SolidBrush secondary_pressed_brush;
    Gdiplus::SolidBrush panel_brush;
    Gdiplus::SolidBrush link_brush;
};

// The context that lays the agreement out with these resources.
layout_context eula_layout_context(eula_resources& resources);

// The state of a dialog that shows these runs: the two buttons, the
// resources' brushes and button font, the hand cursor, the scroll at the top
// and an empty language.
eula_dialog_state make_eula_dialog_state(const eula_resources& resources, std::vector<text_item> items,
                                         Gdiplus::PointF content_end);

// Fills an empty language with the user's default locale name, shows the
// window modally and returns its `result`: 0 for "Accept" and for every
// close from outside, 1 for "Cancel". The state must outlive the call.
std::int32_t run_eula_dialog(eula_dialog_state& state);

// Parses and lays out the built-in agreement and shows it; true when the
// user accepted. Raises when the agreement does not parse in full and when
// a link cannot be opened.
bool show_eula_dialog();

// The window callbacks; user_data is the eula_dialog_state.
void eula_paint(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data);
void eula_mouse_move(const Gdiplus::PointF& point, window& target, void* user_data);
void eula_mouse_down(window& target, const Gdiplus::Rect& bounds, void* user_data);
void eula_mouse_up(window& target, const Gdiplus::Rect& bounds, void* user_data);
void eula_mouse_wheel(std::int32_t delta, window& target, void* user_data);

// The buttons' actions: store the result, then close the window.
void accept_action(window& target);
void cancel_action(window& target);

} // namespace quen::um::executables::updater
