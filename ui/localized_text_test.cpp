/*
 * Tests localized_text: how a literal becomes a map of translations, how a language picks its
 * variant, and how format_localized_text fills the placeholder in the default text and in every
 * translation. The locale cases check that a locale name the runtime does not know still gives
 * formatted text rather than an error.
 */
#include "ui/localized_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace quen::um::executables::updater {
namespace {

TEST(LocalizedText, WithoutTranslationsEveryLanguageGetsTheDefault)
{
    // A literal with only its text has both translation slots value-initialised with empty names,
    // so the map stays empty.
    const localized_text text(localized_text_literal{L"OK"});
    EXPECT_TRUE(text.translations.empty());
    for (const char* language : {"", "en-US", "de-DE"}) {
        EXPECT_EQ(text_for_language(text, language), L"OK") << language;
    }
}

TEST(LocalizedText, LookupIsExactAndCaseSensitive)
{
    // Both slots name "de-DE". Emplace keeps the key that is already present, so the map holds one
    // entry with the first slot's text.
    const localized_text text(localized_text_literal{L"Exit", {{{"de-DE", L"Beenden"}, {"de-DE", L"Verlassen"}}}});
    ASSERT_EQ(text.translations.size(), 1u);
    EXPECT_EQ(text_for_language(text, "de-DE"), L"Beenden"); // the first slot wins
    // A different case, a shorter prefix and a longer name all miss the exact key and fall back to
    // the default.
    EXPECT_EQ(text_for_language(text, "de-de"), L"Exit");
    EXPECT_EQ(text_for_language(text, "de"), L"Exit");
    EXPECT_EQ(text_for_language(text, "de-DE-x"), L"Exit");
}

TEST(LocalizedText, FormatsThePlaceholderWithAWideString)
{
    const auto text = format_localized_text(localized_text(localized_text_literal{L"A fatal error has occurred:\n\n{}"}),
                                            std::wstring(L"GdiplusStartup"));
    EXPECT_EQ(text.text, L"A fatal error has occurred:\n\nGdiplusStartup");
    EXPECT_TRUE(text.translations.empty());
}

TEST(LocalizedText, NumberedPlaceholderTakesTheArgumentTwice)
{
    // fmt reuses one argument for every {0}, so one call fills both places.
    const auto text = format_localized_text(localized_text(localized_text_literal{L"{0} and {0}."}), L"Tarvendo");
    EXPECT_EQ(text.text, L"Tarvendo and Tarvendo.");
}

TEST(LocalizedText, FormatsTranslationsUnderTheirOwnLocale)
{
    // "C" is a locale name every C++ runtime accepts, so the translation is formatted under its
    // own locale.
    const auto text =
        format_localized_text(localized_text(localized_text_literal{L"x {}", {{{"C", L"y {}"}, {}}}}), L"1");
    ASSERT_EQ(text.translations.size(), 1u);
    EXPECT_EQ(text_for_language(text, "C"), L"y 1");
}

TEST(LocalizedText, MalformedPlaceholderRaises)
{
    // An unclosed brace is not caught by format_localized_text, so fmt::format_error reaches the
    // caller.
    EXPECT_THROW(format_localized_text(localized_text(localized_text_literal{L"broken {"}), L"x"), fmt::format_error);
}

// The runtime knows no Windows locale name; such translations are formatted
// under the classic locale instead of ending the dialog.
TEST(LocalizedText, TranslationsUnderWindowsLocaleNamesAreFormatted)
{
    const auto text = format_localized_text(
        localized_text(localized_text_literal{L"Error: {}", {{{"de-DE", L"Fehler: {}"}, {"en-US", L"Oops: {}"}}}}),
        std::wstring(L"17 (0X80070005)"));
    // The default text is formatted without a locale. Only the translations go through
    // locale_named.
    EXPECT_EQ(text.text, L"Error: 17 (0X80070005)");
    EXPECT_EQ(text_for_language(text, "de-DE"), L"Fehler: 17 (0X80070005)");
    EXPECT_EQ(text_for_language(text, "en-US"), L"Oops: 17 (0X80070005)");
}

} // namespace
} // namespace quen::um::executables::updater
