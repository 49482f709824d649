#pragma once
// The one generic modal dialog: a dark, borderless, top-most popup with a
// centred message and a row of buttons, sized to fit its message.

#include "ui/dialog_button.hpp"
#include "ui/localized_text.hpp"
#include "ui/window.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quen::um::executables::updater {

struct message_dialog {
    localized_text message; // may contain line feeds
    std::string language;   // empty: the user's default locale name
    std::vector<dialog_button> buttons; // left to right
    Gdiplus::PointF mouse{0.0f, 0.0f};  // the pointer's last position, logical
    Gdiplus::PointF press{0.0f, 0.0f};  // where the left button last went down; (0, 0) after a release
};

// Shows the dialog modally on the calling thread (starting GDI+ once per
// process) and returns the window's `result`. The caller's record is not
// changed: the dialog runs on a copy of it.
std::int32_t show_message_dialog(const message_dialog& dialog);

// The window callbacks; user_data is the dialog's working copy.
void message_dialog_paint(Gdiplus::Graphics& graphics, const Gdiplus::Rect& bounds, void* user_data);
void message_dialog_mouse_move(const Gdiplus::PointF& point, window& target, void* user_data);
void message_dialog_mouse_down(window& target, const Gdiplus::Rect& bounds, void* user_data);
void message_dialog_mouse_up(window& target, const Gdiplus::Rect& bounds, void* user_data);
measured_size message_dialog_measure(Gdiplus::Graphics& graphics, void* user_data);

} // namespace quen::um::executables::updater
