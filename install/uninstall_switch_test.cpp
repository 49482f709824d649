/*
 * Checks asks_for_uninstall against a table of named command lines, each with its expected answer:
 * the switch counts wherever it appears outside the value that follows "-u", even glued to other
 * letters or inside quotes. It does not count with a capital letter, when split or shortened, on
 * empty or blank input, or as that value.
 */
#include "install/uninstall_switch.hpp"

#include "testing/case_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quen::um::executables::updater {
namespace {

struct switch_case : test_support::named_case {
    std::wstring command_line;
    bool uninstall;
};

class AsksForUninstall : public testing::TestWithParam<switch_case> {};

TEST_P(AsksForUninstall, OnlyOutsideTheUrlValue)
{
    EXPECT_EQ(asks_for_uninstall(GetParam().command_line), GetParam().uninstall);
}

// "--uninstall" is searched for as one eleven-character string, so ten characters or a blank
// between the hyphens and the word never match, while letters around it do.
INSTANTIATE_TEST_SUITE_P(
    Table, AsksForUninstall,
    testing::Values(switch_case{"Exactly", L"--uninstall", true},
                    switch_case{"GluedToOtherLetters", L"x--uninstallnow", true},
                    switch_case{"AmongOtherArguments", L"--bd staging --uninstall", true},
                    switch_case{"InAQuotedArgument", L"\"a --uninstall b\"", true},
                    switch_case{"BesideUrlPairs", L"-u tarvendo://a --uninstall", true},
                    switch_case{"CapitalU", L"--Uninstall", false},
                    switch_case{"BlankAfterTheHyphens", L"-- uninstall", false},
                    switch_case{"TenCharacters", L"--uninstal", false},
                    switch_case{"Empty", L"", false},
                    switch_case{"OnlyBlanks", L"   ", false},
                    // A link on a web page reaches the program as the value after "-u".
                    switch_case{"InsideTheUrlValue", L"-u \"tarvendo://x--uninstall\"", false},
                    switch_case{"InsideAnUnquotedUrlValue", L"-u tarvendo://x--uninstall", false},
                    switch_case{"UrlValueThatIsTheSwitch", L"-u --uninstall", false}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
