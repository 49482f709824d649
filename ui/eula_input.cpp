#include "ui/eula_dialog.hpp"
#include "ui/eula_dialog_geometry.hpp"

#include "platform/raise.hpp"

#include <shellapi.h>

#include <algorithm>

namespace quen::um::executables::updater {
namespace {

using namespace eula_geometry;

constexpr float wheel_units_per_step = 40.0f; // one notch of 120 moves the thumb 3

eula_dialog_state& state_of(void* user_data)
{
    return *static_cast<eula_dialog_state*>(user_data);
}

std::int32_t limited_scroll(float position)
{
    return static_cast<std::int32_t>(std::clamp(position, 0.0f, static_cast<float>(eula_thumb_travel)));
}

void repaint(const window& target)
{
    InvalidateRect(target.hwnd, nullptr, FALSE);
}

} // namespace

void eula_mouse_move(const Gdiplus::PointF& point, window& target, void* user_data)
{
    eula_dialog_state& state = state_of(user_data);
    // The thumb follows the pointer's motion since the last move, not an
    // anchor: motion past either end is lost.
    if (state.dragging) {
        state.scroll = limited_scroll(static_cast<float>(state.scroll) + (point.Y - state.mouse.Y));
    }
    // The system sets the class's arrow cursor again before every move, so
    // the hand shows only while this keeps setting it.
    if (lies_in(point, state.clip)) {
        const float offset = text_offset(state);
        for (const text_item& item : state.items) {
            if (!item.link.empty() && lies_on_run(point, item, offset)) {
                SetCursor(state.hand_cursor);
            }
        }
    }
    state.mouse = point;
    repaint(target);
}

void eula_mouse_down(window& target, const Gdiplus::Rect&, void* user_data)
{
    eula_dialog_state& state = state_of(user_data);
    if (lies_in(state.mouse, thumb_rect(state))) {
        state.dragging = true;
    }
    state.press = state.mouse;
    repaint(target);
}

void eula_mouse_up(window& target, const Gdiplus::Rect& bounds, void* user_data)
{
    eula_dialog_state& state = state_of(user_data);
    if (state.dragging) {
        // The release that ends a drag does nothing else.
        state.dragging = false;
    } else {
        // A button or a link acts only when the press and the release both
        // lie on it.
        for (std::size_t i = 0; i < state.buttons.size(); ++i) {
            const Gdiplus::RectF rect = to_rect_f(button_rect(bounds.Width, bounds.Height, state.buttons.size(), i));
            if (lies_in(state.mouse, rect) && lies_in(state.press, rect)) {
                state.buttons[i].on_click(target);
            }
        }
        if (lies_in(state.mouse, state.clip)) {
            const float offset = text_offset(state);
            for (const text_item& item : state.items) {
                if (!item.link.empty() && lies_on_run(state.mouse, item, offset) &&
                    lies_on_run(state.press, item, offset)) {
                    const HINSTANCE opened =
                        ShellExecuteW(nullptr, L"open", item.link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
                    if (reinterpret_cast<INT_PTR>(opened) <= 32) {
                        raise_last_error(0x19913AB650D8DFDD);
                    }
                }
            }
        }
    }
    state.press = Gdiplus::PointF(0.0f, 0.0f);
    repaint(target);
}

void eula_mouse_wheel(std::int32_t delta, window& target, void* user_data)
{
    eula_dialog_state& state = state_of(user_data);
    if (!lies_in(state.mouse, state.panel)) {
        return;
    }
    // Truncation toward zero: a small step towards the end of the text never
    // moves it.
    state.scroll =
        limited_scroll(static_cast<float>(state.scroll) - static_cast<float>(delta) / wheel_units_per_step);
    repaint(target);
}

} // namespace quen::um::executables::updater
