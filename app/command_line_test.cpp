/*
 * Checks both tokenisers against CommandLineToArgvW's rules. A parameterised table covers the
 * split into "-u" pairs and other arguments, and direct cases cover the narrowed list. Both are
 * also checked with an empty command line, which yields the test program's own path.
 */
#include "app/command_line.hpp"

#include "testing/case_name.hpp"
#include "testing/child_process.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

// One table row: the raw command line and the two joined strings expected back, labelled through
// named_case for the instance name.
struct split_case : test_support::named_case {
    std::wstring command_line;
    std::wstring other_arguments;
    std::wstring update_arguments;
};

class SplitCommandLine : public testing::TestWithParam<split_case> {};

TEST_P(SplitCommandLine, SeparatesUpdatePairsFromOtherArguments)
{
    const auto& c = GetParam();
    const auto split = split_command_line(c.command_line);
    EXPECT_EQ(split.other_arguments, c.other_arguments);
    EXPECT_EQ(split.update_arguments, c.update_arguments);
}

// The expected strings are what remains after the tokeniser has dropped quotes and resolved
// escapes. So "a b" in quotes comes back as a plain blank, and \" as a bare quote, with nothing
// quoted again.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLine,
    testing::Values(
        split_case{"UrlProtocolForm", L"-u \"tarvendo://join?match=7&team=2\"", L"",
                   L"-u tarvendo://join?match=7&team=2"},
        split_case{"PairsAmongOthersKeepTheirOrder", L"-a -u first -b -u second -c", L"-a -b -c",
                   L"-u first -u second"},
        split_case{"SwitchAsLastArgumentStandsAlone", L"-x -u", L"-x", L"-u"},
        split_case{"TwoSwitchesInARowTakeTheNextTwo", L"-u -u x y", L"y", L"-u -u x"},
        split_case{"CaseVariantsAndLookAlikesAreOtherArguments", L"-U a -ux b x-u --u", L"-U a -ux b x-u --u", L""},
        split_case{"QuotedBlanksComeBackUnquoted", L"-x \"a b\" -u \"c d\"", L"-x a b", L"-u c d"},
        split_case{"EscapedQuoteInLaterArgument", L"-x \"say \\\"hi\\\"\" -u \\\"u\\\"", L"-x say \"hi\"",
                   L"-u \"u\""},
        // The first argument is read by the rules for a program name: no
        // backslash escapes, so it runs up to the first blank.
        split_case{"FirstArgumentHasNoEscapes", L"-u\\\"x -u y", L"-u\\\"x", L"-u y"},
        split_case{"OnlyUpdatePairs", L"-u a -u b", L"", L"-u a -u b"}),
    test_support::case_name());

// With nothing to parse, the tokeniser supplies the program path. That path is not "-u", so it
// lands whole in other_arguments.
TEST(SplitCommandLine, EmptyCommandLineGivesTheProgramPath)
{
    const auto split = split_command_line(L"");
    EXPECT_EQ(split.other_arguments, test_support::this_executable_path());
    EXPECT_EQ(split.update_arguments, L"");
}

TEST(NarrowCommandLineArguments, GivesOneNarrowStringPerArgument)
{
    EXPECT_EQ(narrow_command_line_arguments(L"--bd staging:secret"),
              (std::vector<std::string>{"--bd", "staging:secret"}));
    // Quotes keep "a b" as one token, and \" inside quotes yields a literal quote in the narrowed
    // string.
    EXPECT_EQ(narrow_command_line_arguments(L"-x \"a b\" --bd \"q\\\"r\""),
              (std::vector<std::string>{"-x", "a b", "--bd", "q\"r"}));
}

// The argument holds two characters outside ASCII. Each becomes exactly one byte, so the
// six-character token stays six bytes, and every byte must stay below 0x80.
TEST(NarrowCommandLineArguments, KeepsOneByteForEachCharacter)
{
    const auto arguments = narrow_command_line_arguments(L"--bd st\u00e4ge\u2603");
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[1].size(), 6u);
    EXPECT_EQ(arguments[1].substr(0, 2), "st");
    for (const char c : arguments[1]) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << "only ASCII bytes go towards a host name or a header";
    }
}

// The path is compared only by length and suffix, because the narrowed copy has '?' wherever the
// wide path has a character outside ASCII.
TEST(NarrowCommandLineArguments, EmptyCommandLineGivesTheProgramPath)
{
    const auto arguments = narrow_command_line_arguments(L"");
    ASSERT_EQ(arguments.size(), 1u);
    const auto path = test_support::this_executable_path();
    EXPECT_EQ(arguments[0].size(), path.size());
    EXPECT_TRUE(arguments[0].ends_with(".exe"));
}

} // namespace
} // namespace quen::um::executables::updater
