#pragma once
// Fonts for the dialogs' texts. The named family may be missing (Wine ships
// no Verdana, and may have no generic sans-serif family either), and a GDI+
// font that failed must never be drawn with.

#include "platform/gdiplus.hpp"

#include <memory>

namespace quen::um::executables::updater {

// The font in the named family; else in the generic sans-serif family; else
// in the first installed family that gives a usable font. Empty when there
// is no usable font at all.
std::unique_ptr<Gdiplus::Font> create_dialog_font(const wchar_t* family, Gdiplus::REAL size, INT style,
                                                  Gdiplus::Unit unit);

} // namespace quen::um::executables::updater
