#pragma once
// The colours that the product's dialogs share, as the tests expect to find
// them on a bitmap or on the screen: written down here once, not taken from
// the code that paints them.

#include "platform/gdiplus.hpp"

namespace quen::um::executables::updater::test_support::dialog_colours {

inline constexpr Gdiplus::ARGB dialog_border = 0xFFF0F0F0; // the text's colour too
inline constexpr Gdiplus::ARGB dialog_background = 0xFF121212;
// The message dialog's buttons, the agreement's Cancel and its scroll thumb.
inline constexpr Gdiplus::ARGB dialog_grey = 0xFF282828;
inline constexpr Gdiplus::ARGB dialog_grey_hover = 0xFF3C3C3C;
inline constexpr Gdiplus::ARGB dialog_grey_pressed = 0xFF1E1E1E;

} // namespace quen::um::executables::updater::test_support::dialog_colours
