#include "platform/extended_length_path.hpp"

#include "testing/case_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quen::um::executables::updater {
namespace {

// Components of 50 letters below `root`, up to `length` characters in all.
std::wstring path_of_length(std::wstring root, std::size_t length, wchar_t separator = L'\\')
{
    for (wchar_t letter = L'a'; root.size() < length; ++letter) {
        const std::size_t left = length - root.size() - 1;
        root += separator;
        root += std::wstring(left < 50 ? left : 50, letter);
    }
    return root;
}

const std::wstring drive_259 = path_of_length(L"C:\\Tarvendo", 259);
const std::wstring drive_300 = path_of_length(L"C:\\Tarvendo", 300);
const std::wstring unc_300 = path_of_length(L"\\\\server\\share", 300);
// What lies below "C:\Tarvendo\" and below "\\server\share\".
const std::wstring below_drive_folder = drive_300.substr(std::wstring(L"C:\\Tarvendo\\").size());
const std::wstring below_share = unc_300.substr(std::wstring(L"\\\\server\\share\\").size());

struct form_case : test_support::named_case {
    std::wstring given;
    std::wstring handed_to_the_call;
};

class ExtendedLengthPath : public testing::TestWithParam<form_case> {};

TEST_P(ExtendedLengthPath, GivesTheFormThatTheFileCallTakes)
{
    EXPECT_EQ(extended_length_path(GetParam().given), GetParam().handed_to_the_call);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtendedLengthPath,
    testing::Values(
        form_case{"ShortDrivePath", L"C:\\Tarvendo\\a.exe", L"C:\\Tarvendo\\a.exe"},
        // Short paths keep their spelling: the system still normalises them.
        form_case{"ShortPathWithDotsAndSlashes", L"C:/Tarvendo/./sub/../a.exe", L"C:/Tarvendo/./sub/../a.exe"},
        form_case{"ShortUncPath", L"\\\\server\\share\\Tarvendo\\a.exe", L"\\\\server\\share\\Tarvendo\\a.exe"},
        // A folder to create may have MAX_PATH - 13 characters in the plain form.
        form_case{"JustBelowTheFolderLimit", path_of_length(L"C:\\Tarvendo", 247),
                  path_of_length(L"C:\\Tarvendo", 247)},
        form_case{"AtTheFolderLimit", path_of_length(L"C:\\Tarvendo", 248),
                  L"\\\\?\\" + path_of_length(L"C:\\Tarvendo", 248)},
        form_case{"JustBelowMaxPath", drive_259, L"\\\\?\\" + drive_259},
        form_case{"AtMaxPath", path_of_length(L"C:\\Tarvendo", 260), L"\\\\?\\" + path_of_length(L"C:\\Tarvendo", 260)},
        form_case{"LongDrivePath", drive_300, L"\\\\?\\" + drive_300},
        form_case{"LongUncPath", unc_300, L"\\\\?\\UNC\\" + unc_300.substr(2)},
        form_case{"LongPathWithForwardSlashes", path_of_length(L"C:/Tarvendo", 300, L'/'), L"\\\\?\\" + drive_300},
        // "." and ".." are resolved as the system resolves them in the plain
        // form: the extended form would take them as names.
        form_case{"LongPathWithDotComponents", L"C:\\Tarvendo\\.\\x\\..\\" + below_drive_folder,
                  L"\\\\?\\" + drive_300},
        form_case{"LongUncPathClimbsNoHigherThanItsShare",
                  L"\\\\server\\share\\..\\..\\" + below_share,
                  L"\\\\?\\UNC\\" + unc_300.substr(2)},
        form_case{"LongPathInTheExtendedForm", L"\\\\?\\" + drive_300, L"\\\\?\\" + drive_300},
        form_case{"LongUncPathInTheExtendedForm", L"\\\\?\\UNC\\" + unc_300.substr(2),
                  L"\\\\?\\UNC\\" + unc_300.substr(2)},
        // Taken as written: a "." there is a name of that spelling.
        form_case{"LongExtendedFormKeepsItsDots", L"\\\\?\\C:\\Tarvendo\\.\\" + below_drive_folder,
                  L"\\\\?\\C:\\Tarvendo\\.\\" + below_drive_folder},
        form_case{"LongDevicePath", L"\\\\.\\" + drive_300, L"\\\\.\\" + drive_300}),
    test_support::case_name());

// What the system gives back in the extended form is compared in the
// ordinary one.
TEST(ExtendedLengthPrefix, TheOrdinaryFormComesBackWithoutIt)
{
    for (const std::wstring& path : {drive_300, unc_300, std::wstring(L"C:\\Tarvendo\\a.exe")}) {
        EXPECT_EQ(without_extended_length_prefix(extended_length_path(path)), path);
    }
    EXPECT_EQ(without_extended_length_prefix(L"\\\\.\\pipe\\name"), L"\\\\.\\pipe\\name");
}

} // namespace
} // namespace quen::um::executables::updater
