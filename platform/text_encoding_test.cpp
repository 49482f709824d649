#include "platform/text_encoding.hpp"

#include "testing/case_name.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

TEST(ToNarrowString, KeepsAsciiAndGivesEmptyOnFailure)
{
    EXPECT_EQ(to_narrow_string(L""), "");
    EXPECT_EQ(to_narrow_string(L"en-US"), "en-US");
    EXPECT_EQ(to_narrow_string(L"Tarvendo Anti-Cheat Client"), "Tarvendo Anti-Cheat Client");
    // The default "C" locale cannot convert this character.
    EXPECT_EQ(to_narrow_string(L"snow \u2603"), "");
}

// Wine keeps the code page it started with, so the conversion is tested with
// the code page given; an empty result means it must fail.
struct code_page_case : test_support::named_case {
    UINT code_page;
    std::wstring path;
    std::optional<std::string> expected;
};

class FileSystemNarrowInCodePage : public testing::TestWithParam<code_page_case> {};

TEST_P(FileSystemNarrowInCodePage, ConvertsExactlyOrRaisesNoTranslation)
{
    const auto& row = GetParam();
    if (row.expected) {
        EXPECT_EQ(to_code_page_exact(row.path, row.code_page), *row.expected);
        return;
    }
    try {
        (void)to_code_page_exact(row.path, row.code_page);
        ADD_FAILURE() << "converted although the code page cannot hold the text";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileSystemNarrowInCodePage,
    testing::Values(
        code_page_case{"Utf8Greek", CP_UTF8, L"C:\\Users\\\u03a9mega", "C:\\Users\\\xce\xa9mega"},
        code_page_case{"Utf8Emoji", CP_UTF8, L"C:\\\U0001F600", "C:\\\xf0\x9f\x98\x80"},
        code_page_case{"Utf8LoneSurrogateFails", CP_UTF8, std::wstring(L"C:\\a") + wchar_t(0xD800), std::nullopt},
        code_page_case{"WesternEuropean", 1252, L"C:\\caf\u00e9", "C:\\caf\xe9"},
        code_page_case{"WesternEuropeanCannotHoldGreek", 1252, L"C:\\\u03a9mega", std::nullopt},
        // Best fit would give 'a'; the path would then name another folder.
        code_page_case{"WesternEuropeanTakesNoBestFit", 1252, L"C:\\\u0101", std::nullopt},
        code_page_case{"Greek", 1253, L"C:\\\u03a9mega", "C:\\\xd9mega"},
        code_page_case{"OemUnitedStates", 437, L"C:\\caf\u00e9", "C:\\caf\x82"},
        code_page_case{"EmptyPath", CP_UTF8, L"", ""}),
    test_support::case_name());

TEST(FileSystemNarrow, UsesTheCodePageOfTheFileFunctions)
{
    // The runtime's "C" locale is not UTF-8, so the ANSI code page decides.
    EXPECT_EQ(to_file_system_narrow(L"C:\\plain\\path"), "C:\\plain\\path");
    EXPECT_EQ(to_file_system_narrow(L"C:\\caf\u00e9"), to_code_page_exact(L"C:\\caf\u00e9", GetACP()));
}

} // namespace
} // namespace quen::um::executables::updater
