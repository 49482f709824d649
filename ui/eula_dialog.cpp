/*
 * Builds and runs the agreement dialog. eula_resources owns the measuring surface, fonts and
 * brushes; eula_layout_context and make_eula_dialog_state hand out raw pointers into them, so the
 * resources must outlive both the layout and the state. run_eula_dialog opens a window whose
 * callbacks get the state as user_data. show_eula_dialog chains parse, layout, state and window,
 * and reports whether the stored result is accepted.
 */
#include "ui/eula_dialog.hpp"

#include "ui/dialog_font.hpp"
#include "ui/eula_document.hpp"
#include "ui/eula_syntax.hpp"
#include "ui/user_default_language.hpp"

namespace quen::um::executables::updater {
namespace {

constexpr wchar_t font_family[] = L"Verdana";
// (45, 45) is also the top-left corner of the state's clip rectangle, so the laid-out text starts
// inside it.
constexpr Gdiplus::REAL text_origin_x = 45.0f; // the text area's top left corner
constexpr Gdiplus::REAL text_origin_y = 45.0f;

// The values the buttons store as the window's result; 0 matches accept.
constexpr std::int32_t accepted = 0;
constexpr std::int32_t cancelled = 1;

Gdiplus::SolidBrush solid(Gdiplus::ARGB colour)
{
    return Gdiplus::SolidBrush(Gdiplus::Color(colour));
}

void store_result_and_close(window& target, std::int32_t result)
{
    target.result = result;
    // SendMessageW processes the close before it returns, and the result is stored before the
    // window closes.
    SendMessageW(target.hwnd, WM_CLOSE, 0, 0);
}

} // namespace

// Any font may be null when no family is usable. Each colour is ARGB with an opaque alpha of 0xFF.
eula_resources::eula_resources()
    : measuring_bitmap(std::make_unique<Gdiplus::Bitmap>(1, 1, PixelFormat32bppARGB)),
      measuring_graphics(std::make_unique<Gdiplus::Graphics>(measuring_bitmap.get())),
      body_font(create_dialog_font(font_family, 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel)),
      heading_font(create_dialog_font(font_family, 18.0f, Gdiplus::FontStyleBold, Gdiplus::UnitPixel)),
      link_font(create_dialog_font(font_family, 12.0f, Gdiplus::FontStyleUnderline, Gdiplus::UnitPixel)),
      text_brush(solid(0xFFF0F0F0)), background_brush(solid(0xFF121212)), primary_brush(solid(0xFF0069BA)),
      primary_hover_brush(solid(0xFF147DCE)), primary_pressed_brush(solid(0xFF005FB0)),
      secondary_brush(solid(0xFF282828)), secondary_hover_brush(solid(0xFF3C3C3C)),
      secondary_pressed_brush(solid(0xFF1E1E1E)), panel_brush(solid(0xFF0F0F0F)), link_brush(solid(0xFFFFFFFF))
{
}

layout_context eula_layout_context(eula_resources& resources)
{
    layout_context context;
    context.measuring_graphics = resources.measuring_graphics.get();
    context.heading_font = resources.heading_font.get();
    context.link_font = resources.link_font.get();
    context.link_brush = &resources.link_brush;
    return context;
}

eula_dialog_state make_eula_dialog_state(const eula_resources& resources, std::vector<text_item> items,
                                         Gdiplus::PointF content_end)
{
    eula_dialog_state state;
    state.items = std::move(items);
    state.buttons.emplace_back(localized_text_literal{L"Accept"}, accept_action);
    state.buttons.emplace_back(localized_text_literal{L"Cancel"}, cancel_action);
    state.content_end = content_end;
    state.button_font = resources.body_font.get();
    state.text_brush = &resources.text_brush;
    state.background_brush = &resources.background_brush;
    state.secondary_brush = &resources.secondary_brush;
    state.primary_brush = &resources.primary_brush;
    state.primary_hover_brush = &resources.primary_hover_brush;
    state.primary_pressed_brush = &resources.primary_pressed_brush;
    state.secondary_hover_brush = &resources.secondary_hover_brush;
    state.secondary_pressed_brush = &resources.secondary_pressed_brush;
    state.panel_brush = &resources.panel_brush;
    // The shared system cursor: loaded, never destroyed.
    state.hand_cursor = LoadCursorW(nullptr, IDC_HAND);
    return state;
}

std::int32_t run_eula_dialog(eula_dialog_state& state)
{
    // The caller's language is kept; only an empty one is filled in.
    if (state.language.empty()) {
        state.language = user_default_language();
    }
    window_config config;
    config.width = eula_dialog_width;
    config.height = eula_dialog_height;
    config.user_data = &state;
    config.on_paint = eula_paint;
    config.on_mouse_move = eula_mouse_move;
    config.on_mouse_down = eula_mouse_down;
    config.on_mouse_up = eula_mouse_up;
    config.on_mouse_wheel = eula_mouse_wheel;
    // The window ends before the state does, on every exit path: no message can
    // reach a callback once the state is gone.
    window dialog(config);
    return show_window(dialog, GetModuleHandleW(nullptr));
}

bool show_eula_dialog()
{
    // Parsed, measured and laid out once, before the window opens; painting
    // only draws the stored runs.
    const std::string document = eula_document();
    const std::shared_ptr<peg::ast> tree = parse_eula_document(eula_grammar, document);
    eula_resources resources;
    // Layout starts at the text origin. Its items are the runs to draw, and its final cursor's y
    // gives the content height that scrolling uses.
    layout_result layout = layout_node(eula_layout_context(resources), tree,
                                       Gdiplus::PointF(text_origin_x, text_origin_y), resources.body_font.get(),
                                       &resources.text_brush);
    eula_dialog_state state = make_eula_dialog_state(resources, std::move(layout.items), layout.cursor);
    // Any result other than 0 counts as not accepted.
    return run_eula_dialog(state) == accepted;
}

void accept_action(window& target)
{
    store_result_and_close(target, accepted);
}

void cancel_action(window& target)
{
    store_result_and_close(target, cancelled);
}

} // namespace quen::um::executables::updater
