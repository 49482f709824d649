/*
 * Tests create_dialog_font's fallbacks and a dialog drawn without its preferred family. A missing
 * family falls back to the generic sans-serif family or an installed one, keeping size and unit.
 * An installed family is used as asked. A child process checks that the message dialog still
 * measures and draws its text when Wine's replacement for the dialog's family is removed from the
 * registry.
 */
#include "ui/dialog_font.hpp"

#include "platform/unique_resource.hpp"
#include "testing/child_process.hpp"
#include "testing/painted_bitmap.hpp"
#include "testing/screen_test_support.hpp"
#include "testing/ui/dialog_colours_test_support.hpp"
#include "ui/message_dialog.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <memory>
#include <set>
#include <string>

namespace quen::um::executables::updater {
namespace {

// The installed families' names as a set, used for membership checks.
std::set<std::wstring> installed_family_names()
{
    const Gdiplus::InstalledFontCollection installed;
    const INT count = installed.GetFamilyCount();
    const auto families = std::make_unique<Gdiplus::FontFamily[]>(static_cast<std::size_t>(count));
    INT found = 0;
    installed.GetFamilies(count, families.get(), &found);
    std::set<std::wstring> names;
    for (INT i = 0; i < found; ++i) {
        WCHAR name[LF_FACESIZE] = {};
        families[i].GetFamilyName(name);
        names.insert(name);
    }
    return names;
}

std::wstring family_name(const Gdiplus::Font& font)
{
    Gdiplus::FontFamily family;
    font.GetFamily(&family);
    WCHAR name[LF_FACESIZE] = {};
    family.GetFamilyName(name);
    return name;
}

// Measures on a 1-by-1 bitmap since only the layout box is needed; -1 means the text ends at its
// null.
float measured_width(const Gdiplus::Font& font, const wchar_t* text)
{
    Gdiplus::Bitmap surface(1, 1, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&surface);
    Gdiplus::RectF box;
    graphics.MeasureString(text, -1, &font, Gdiplus::PointF(0, 0), &box);
    return box.Width;
}

class DialogFont : public testing::Test {
protected:
    // GDI+ must be running before any font is made, so each test starts it.
    void SetUp() override { test_support::start_gdiplus_for_tests(); }
};

TEST_F(DialogFont, MissingFamilyFallsBackToOneThatExists)
{
    const auto font =
        create_dialog_font(L"No Such Family Tarvendo", 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetLastStatus(), Gdiplus::Ok);
    const std::wstring name = family_name(*font);
    const auto* generic = Gdiplus::FontFamily::GenericSansSerif();
    std::wstring generic_name;
    if (generic != nullptr) {
        WCHAR buffer[LF_FACESIZE] = {};
        generic->GetFamilyName(buffer);
        generic_name = buffer;
    }
    // A name matching neither the generic family nor any installed family would mean the fallback
    // came from nowhere.
    EXPECT_TRUE(name == generic_name || installed_family_names().count(name) == 1) << "fell back to " << name.c_str();
    // More than 20 pixels for eleven characters shows the font measures real glyphs.
    EXPECT_GT(measured_width(*font, L"Hello world"), 20.0f);
    EXPECT_FLOAT_EQ(font->GetSize(), 12.0f);
    EXPECT_EQ(font->GetUnit(), Gdiplus::UnitPixel);
}

TEST_F(DialogFont, ExistingFamilyIsUsedRatherThanAFallback)
{
    // Any installed family but the first, which the last fallback would give.
    constexpr wchar_t wanted[] = L"DejaVu Sans Mono";
    // The test is skipped when the family is absent, since it would then fall back instead.
    if (installed_family_names().count(wanted) == 0) {
        GTEST_SKIP() << "this machine has no DejaVu Sans Mono";
    }
    const auto font = create_dialog_font(wanted, 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(family_name(*font), wanted);
}


// Wine reads its font replacements when a process starts, so the dialog
// without "Verdana" runs in a child of its own.
TARVENDO_TEST_CHILD(dialog_without_verdana_child)
{
    test_support::start_gdiplus_for_tests();
    if (Gdiplus::FontFamily(L"Verdana").GetLastStatus() == Gdiplus::Ok) {
        // The child's exit codes are 0 for text drawn, 3 for the family being present, 4 for a
        // failed measure and 5 for no text pixels.
        return 3; // the family is there after all: nothing to show
    }
    message_dialog dialog;
    dialog.message = localized_text(localized_text_literal{L"A fatal error has occurred:\n\nGdiplusStartup"});
    dialog.buttons.emplace_back(localized_text_literal{L"OK"}, [](window&) {});
    Gdiplus::Bitmap surface(1, 1, PixelFormat32bppARGB);
    Gdiplus::Graphics measuring(&surface);
    const auto [width, height] = message_dialog_measure(measuring, &dialog);
    // Below these sizes the message was not laid out as text.
    if (!width || !height || *width <= 100 || *height <= 120) {
        return 4; // the text was not measured
    }
    const auto frame = test_support::painted_bitmap(*width, *height, message_dialog_paint, &dialog);
    // Any pixel differing from the background, inside a 30-pixel margin and above the bottom 90
    // rows, counts as drawn text.
    for (int y = 30; y < *height - 90; ++y) {
        for (int x = 30; x < *width - 30; ++x) {
            if (test_support::pixel_at(*frame, x, y) != test_support::dialog_colours::dialog_background) {
                return 0; // the text is drawn
            }
        }
    }
    return 5;
}

TEST(DialogWithoutVerdana, FallsBackAndStillDrawsItsText)
{
    constexpr wchar_t replacements[] = L"Software\\Wine\\Fonts\\Replacements";
    unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, replacements, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // The buffer holds up to 256 wide characters; size goes in as bytes and comes back as the
    // bytes read, which the restore reuses.
    std::vector<wchar_t> previous(256, L'\0');
    DWORD size = static_cast<DWORD>(previous.size() * sizeof(wchar_t));
    const bool had_value = RegGetValueW(key.get(), nullptr, L"Verdana", RRF_RT_REG_SZ, nullptr, previous.data(),
                                        &size) == ERROR_SUCCESS;
    RegDeleteValueW(key.get(), L"Verdana");
    // After the child ends, the old replacement is written back, but only when one existed before.
    const scope_exit restore([&] {
        if (had_value) {
            RegSetValueExW(key.get(), L"Verdana", 0, REG_SZ, reinterpret_cast<const BYTE*>(previous.data()), size);
        }
    });
    const auto child = test_support::start_child(L"dialog_without_verdana_child");
    const DWORD code = child.wait();
    // Exit code 3 means the child found the family installed, so there is nothing to test.
    if (code == 3) {
        GTEST_SKIP() << "this system has a real Verdana";
    }
    EXPECT_EQ(code, 0u);
}

} // namespace
} // namespace quen::um::executables::updater
