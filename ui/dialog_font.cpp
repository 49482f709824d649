/*
 * Builds a GDI+ font that can be drawn with, trying three sources in turn: the named family, the
 * generic sans-serif family, and then each installed family in the collection's order. Every
 * attempt goes through usable, which drops failed fonts, and null comes back only when no family
 * yields a usable font.
 */
#include "ui/dialog_font.hpp"


namespace quen::um::executables::updater {
namespace {

// A font passes only when its constructor left status Ok and GDI+ reports it available; otherwise
// it is destroyed here and null returned.
std::unique_ptr<Gdiplus::Font> usable(std::unique_ptr<Gdiplus::Font> font)
{
    if (font != nullptr && font->GetLastStatus() == Gdiplus::Ok && font->IsAvailable()) {
        return font;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<Gdiplus::Font> create_dialog_font(const wchar_t* family, Gdiplus::REAL size, INT style,
                                                  Gdiplus::Unit unit)
{
    if (auto font = usable(std::make_unique<Gdiplus::Font>(family, size, style, unit))) {
        return font;
    }
    // The wrapper hands out null when the generic family cannot be made.
    if (const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif(); generic != nullptr) {
        if (auto font = usable(std::make_unique<Gdiplus::Font>(generic, size, style, unit))) {
            return font;
        }
    }
    const Gdiplus::InstalledFontCollection installed;
    const INT count = installed.GetFamilyCount();
    // With no installed families there is nothing to try, so null comes back before any
    // allocation.
    if (count <= 0) {
        return nullptr;
    }
    const auto families = std::make_unique<Gdiplus::FontFamily[]>(static_cast<std::size_t>(count));
    INT found = 0;
    if (installed.GetFamilies(count, families.get(), &found) != Gdiplus::Ok) {
        return nullptr;
    }
    // found can be smaller than count, so only the filled entries are tried.
    for (INT i = 0; i < found; ++i) {
        if (auto font = usable(std::make_unique<Gdiplus::Font>(&families[static_cast<std::size_t>(i)], size, style,
                                                               unit))) {
            return font;
        }
    }
    return nullptr;
}

} // namespace quen::um::executables::updater
