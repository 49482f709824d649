/*
 * Checks that paths formatted through quote_path or through fmt, wide or narrow, come out between
 * double quotes without escaping, that the narrow formatter raises a system_error for an
 * unconvertible character, and that any format spec raises format_error.
 */
#include "app/path_format.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

TEST(QuotePath, WritesThePathBetweenDoubleQuotesWithoutEscaping)
{
    EXPECT_EQ(quote_path(L"C:\\a b\\x.exe"), L"\"C:\\a b\\x.exe\"");
    // A trailing backslash is kept as it is, although a command-line parser
    // would read it as escaping the closing quote.
    EXPECT_EQ(quote_path(L"C:\\dir\\"), L"\"C:\\dir\\\"");
    // An empty path still gives two quote characters rather than nothing.
    EXPECT_EQ(quote_path(fs::path()), L"\"\"");
}

TEST(PathFormatter, WideFormattingQuotesEveryPathArgument)
{
    const fs::path image = L"C:\\Program Files\\x\\tarvendo-anti-cheat.exe";
    EXPECT_EQ(fmt::format(L"{} --protected {}", image, L"--update -u a"),
              L"\"C:\\Program Files\\x\\tarvendo-anti-cheat.exe\" --protected --update -u a");
    EXPECT_EQ(fmt::format(L"{}{}", fs::path(L"a"), fs::path(L"b")), L"\"a\"\"b\"");
}

TEST(PathFormatter, NarrowFormattingQuotesTheNarrowedPath)
{
    EXPECT_EQ(fmt::format("Copying {} failed", fs::path(L"C:\\a b\\x.exe")), "Copying \"C:\\a b\\x.exe\" failed");
}

TEST(PathFormatter, NarrowFormattingRaisesForACharacterTheCodePageLacks)
{
    // With UTF-8 as the ANSI code page every character converts, and the throw could not happen.
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "this case needs a code page without the snowman";
    try {
        (void)fmt::format("{}", fs::path(L"C:\\snow\u2603man"));
        FAIL() << "the path was written";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_EQ(e.code().category(), std::system_category());
    }
}

TEST(PathFormatter, RejectsAnyFormatSpecification)
{
    const fs::path path = L"C:\\x";
    EXPECT_THROW((void)fmt::format(fmt::runtime(L"{:>20}"), path), fmt::format_error);
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:s}"), path), fmt::format_error);
    // Explicit argument indexes are no format spec and are accepted, here reusing one argument
    // twice.
    EXPECT_EQ(fmt::format(fmt::runtime(L"{0}={0}"), path), L"\"C:\\x\"=\"C:\\x\"");
}

} // namespace
} // namespace quen::um::executables::updater
