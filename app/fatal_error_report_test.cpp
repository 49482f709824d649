/*
 * Checks the texts the fatal-error reporter builds, without showing a dialog. The cases cover the
 * generic text around what(), UTF-8 in what() reaching the wide text intact, and how a
 * ResultException chooses between the insufficient-privileges text and the generic one.
 */
#include "app/fatal_error_report.hpp"

#include "platform/raise.hpp"
#include "platform/text_encoding.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quen::um::executables::updater {
namespace {

// A ResultException is obtained by raising and catching one; the fallback is reached only if
// raise_hresult returns without throwing.
ResultException result_exception(HRESULT hr)
{
    try {
        raise_hresult(0xedf1a68946c5b0c9, hr);
    } catch (const ResultException& e) {
        return e;
    }
    return ResultException(failure_record{});
}

TEST(FatalErrorText, RuntimeErrorShowsItsName)
{
    const auto text = make_fatal_error_text(std::runtime_error("GdiplusStartup"));
    EXPECT_EQ(text.text, L"A fatal error has occurred:\n\nGdiplusStartup");
    // A text built from a literal carries no translations.
    EXPECT_TRUE(text.translations.empty());
}

TEST(FatalErrorText, NonAsciiTextReachesTheDialogWhole)
{
    const auto text = make_fatal_error_text(std::runtime_error("copy_file: C:\\Users\\J\xc3\xb6rg"));
    EXPECT_EQ(text.text, L"A fatal error has occurred:\n\ncopy_file: C:\\Users\\J\u00f6rg");
}

TEST(FatalErrorText, AccessDeniedShowsTheInsufficientPrivilegesText)
{
    const auto text = make_fatal_result_text(result_exception(E_ACCESSDENIED));
    EXPECT_EQ(text.text,
              L"Tarvendo Anti-Cheat Client could not be started properly\ndue to insufficient privileges.\n\n"
              L"If you are using an anti virus software, please make\nsure that Tarvendo Anti-Cheat Client has "
              L"been allowed to\nrun without any limitations.");
}

TEST(FatalErrorText, OtherResultsShowTheFailureText)
{
    const auto e = result_exception(E_FAIL);
    const auto text = make_fatal_result_text(e);
    EXPECT_EQ(text.text, L"A fatal error has occurred:\n\n" + widen_text(e.what()));
    // E_FAIL appears as 0X80004005 after a blank line in the failure text.
    EXPECT_NE(text.text.find(L"\n\n17145668364904280265 (0X80004005)"), std::wstring::npos);
}

} // namespace
} // namespace quen::um::executables::updater
