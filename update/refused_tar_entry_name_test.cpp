/*
 * Runs is_refused_tar_entry_name over a table of entry names with the verdict each should get, one
 * named test per case.
 */
#include "update/refused_tar_entry_name.hpp"

#include "testing/case_name.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

struct name_case : test_support::named_case {
    const wchar_t* entry_name;
    bool refused;
};

// Parameterised over name_case, so each table row becomes its own test named by case_name.
class RefusedTarEntryName : public testing::TestWithParam<name_case> {};

TEST_P(RefusedTarEntryName, JudgesTheNameAsWindowsWouldTreatIt)
{
    EXPECT_EQ(is_refused_tar_entry_name(GetParam().entry_name), GetParam().refused);
}

// Allowed are plain names, either separator, a "./" prefix, a leading dot, dots and blanks inside
// a name, and device names only where the whole stem is not one (console, COM10, superscript
// four); the staging name is allowed below the top or with a suffix. Refused are trailing dots or
// blanks in any component, components of dots only, climbing, rooted or drive names, device names
// in any case with extensions, superscript one to three and the $ console names, forbidden and
// control characters, and the staging folder in any case, even after "./".
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedTarEntryName,
    testing::Values(
        name_case{"Plain", L"a.bin", false}, name_case{"InSubFolder", L"sub/x.bin", false},
        name_case{"BackSlash", L"sub\\x.bin", false}, name_case{"DotSlashPrefix", L"./a.bin", false},
        name_case{"LeadingDot", L".hidden", false}, name_case{"InnerDotsAndBlanks", L"a b..c.bin", false},
        name_case{"DeviceNameInsideAWord", L"console.bin", false}, name_case{"ComWithTwoDigits", L"COM10", false},
        name_case{"ComSuperscriptFour", L"COM\u2074", false}, name_case{"NonAscii", L"\u00E9t\u00E9.bin", false},
        name_case{"StagingNameBelowTheTop", L"sub/.transactions/x.bin", false},
        name_case{"StagingNameWithSuffix", L".transactions-old/x.bin", false},
        name_case{"TrailingDot", L"a.bin.", true}, name_case{"TrailingBlank", L"kept.bin ", true},
        name_case{"FolderWithTrailingDot", L"sub./x.bin", true},
        name_case{"FolderWithTrailingBlank", L"sub /x.bin", true},
        name_case{"DotsAndBlank", L".. /x.bin", true}, name_case{"ThreeDots", L"...", true},
        name_case{"TwoDots", L"..", true}, name_case{"Climbing", L"sub/../../x.bin", true},
        name_case{"Absolute", L"/x.bin", true}, name_case{"AbsoluteBackSlash", L"\\x.bin", true},
        name_case{"Drive", L"C:/x.bin", true}, name_case{"DriveRelative", L"C:x.bin", true},
        name_case{"Nul", L"NUL", true}, name_case{"NulLowerCase", L"nul", true},
        name_case{"ConWithExtension", L"con.txt", true}, name_case{"AuxWithTwoExtensions", L"Aux.tar.gz", true},
        name_case{"PrnBlankBeforeExtension", L"PRN .txt", true}, name_case{"Com0", L"COM0", true},
        name_case{"Com9", L"com9.bin", true}, name_case{"Lpt1", L"LPT1", true},
        name_case{"ComSuperscriptOne", L"COM\u00B9", true}, name_case{"LptSuperscriptThree", L"lpt\u00B3.log", true},
        name_case{"ConsoleIn", L"CONIN$", true}, name_case{"ConsoleOut", L"conout$.txt", true},
        name_case{"DeviceAsFolder", L"nul/x.bin", true}, name_case{"DeviceInSubFolder", L"sub/aux", true},
        name_case{"Star", L"a*b", true}, name_case{"Question", L"a?.bin", true}, name_case{"Less", L"a<b", true},
        name_case{"Greater", L"a>b", true}, name_case{"Colon", L"a.bin:stream", true},
        name_case{"Quote", L"a\"b", true}, name_case{"Pipe", L"a|b", true}, name_case{"Tab", L"a\tb", true},
        name_case{"ControlOne", L"a\x01.bin", true}, name_case{"ControlInFolder", L"s\x1Fub/x.bin", true},
        name_case{"StagingFolder", L".transactions", true}, name_case{"InStagingFolder", L".transactions/x.bin", true},
        name_case{"StagingFolderOtherCase", L".TRANSACTIONS/x.bin", true},
        name_case{"StagingFolderAfterDotSlash", L"./.transactions/x.bin", true}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
