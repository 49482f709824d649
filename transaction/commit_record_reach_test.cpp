/*
 * Table tests for names_below and key_is_within, plus a seeded random test. names_below is tried
 * against a drive folder and a UNC folder given with a trailing separator. Paths that climb, name
 * streams or devices, or carry empty names must give none. Whatever it does take must join back
 * into the exact path.
 */
#include "transaction/commit_record_reach.hpp"

#include "platform/entry_name_rules.hpp"

#include "testing/case_name.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quen::um::executables::updater {
namespace {

using names = std::vector<std::wstring>;

struct below_case : test_support::named_case {
    std::wstring path;
    std::optional<names> expected;
};

// Expected names are the path's parts after the folder; InTheSecondFolder shows that a folder that
// does not match is skipped for the next.
const below_case below_cases[] = {
    {{"Nested"}, L"C:\\inst\\a\\b.txt", names{L"a", L"b.txt"}},
    {{"OtherLetterCase"}, L"c:\\INST\\a", names{L"a"}},
    {{"TheFolderItself"}, L"C:\\inst", std::nullopt},
    {{"TheFolderWithItsSeparator"}, L"C:\\inst\\", std::nullopt},
    {{"AFolderBesideIt"}, L"C:\\instance\\a", std::nullopt},
    {{"Elsewhere"}, L"D:\\a", std::nullopt},
    {{"TwoDots"}, L"C:\\inst\\..\\x", std::nullopt},
    {{"TwoDotsDeeper"}, L"C:\\inst\\a\\..\\..\\x", std::nullopt},
    {{"OneDot"}, L"C:\\inst\\.\\x", std::nullopt},
    {{"EmptyName"}, L"C:\\inst\\a\\\\b", std::nullopt},
    {{"TrailingSeparator"}, L"C:\\inst\\a\\", std::nullopt},
    {{"Stream"}, L"C:\\inst\\a:b", std::nullopt},
    {{"Device"}, L"C:\\inst\\nul", std::nullopt},
    {{"DeviceWithExtension"}, L"C:\\inst\\COM1.txt", std::nullopt},
    {{"TrailingDot"}, L"C:\\inst\\a.", std::nullopt},
    {{"TrailingBlank"}, L"C:\\inst\\a ", std::nullopt},
    {{"ForwardSlash"}, L"C:\\inst\\a/b", std::nullopt},
    {{"ForwardSlashClimbing"}, L"C:\\inst\\a/../../x", std::nullopt},
    {{"InTheSecondFolder"}, L"\\\\server\\share\\inst\\a", names{L"a"}},
};

class CommitRecordNamesBelow : public testing::TestWithParam<below_case> {};

TEST_P(CommitRecordNamesBelow, TakesOnlyPlainNamesBelowOneOfTheFolders)
{
    // The second folder carries a trailing separator, which names_below strips before comparing.
    EXPECT_EQ(names_below(GetParam().path, {L"C:\\inst", L"\\\\server\\share\\inst\\"}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CommitRecordNamesBelow, testing::ValuesIn(below_cases), test_support::case_name());

TEST(CommitRecordNamesBelow, TheRootOfADriveIsAFolderLikeAnyOther)
{
    EXPECT_EQ(names_below(L"C:\\a\\b", {L"C:\\"}), (names{L"a", L"b"}));
    // A drive root is kept as "C:\\", so the path equal to it is not longer than the root plus a
    // separator and names nothing.
    EXPECT_EQ(names_below(L"C:\\", {L"C:\\"}), std::nullopt);
}

// Hostile paths by the thousand, made of the characters that change what a
// path names: whatever is taken is plain names that give the path back.
TEST(CommitRecordNamesBelow, TwentyThousandHostilePathsGiveOnlyPlainNamesBelowTheFolder)
{
    const std::wstring alphabet = L"a.\\/: NULCOM1\x7f\x01<>|?*";
    // The fixed seed makes every run try the same paths, so a failing round number can be
    // reproduced.
    std::mt19937 random(0x5eed);
    std::size_t taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::wstring path = L"C:\\inst\\";
        // Each path gets 1 to 12 characters after "C:\\inst\\".
        const int length = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) {
            path += alphabet[random() % alphabet.size()];
        }
        const auto found = names_below(path, {L"C:\\inst"});
        if (!found) {
            continue;
        }
        ++taken;
        std::wstring joined = L"C:\\inst";
        for (const auto& name : *found) {
            ASSERT_TRUE(is_plain_entry_name(name)) << "round " << round;
            joined += L"\\" + name;
        }
        // Joining the folder and the names with single separators must give the path back, so no
        // name can hide a separator, a climb or a dropped character.
        ASSERT_EQ(joined, path) << "round " << round;
    }
    // This keeps a names_below that refuses everything from passing trivially.
    EXPECT_GT(taken, 0u);
}

struct key_case : test_support::named_case {
    std::wstring path;
    bool within;
};

// All cases compare against the same allowed key; a sibling whose name only starts with the key's
// text must be refused, and letter case does not matter.
const key_case key_cases[] = {
    {{"TheKeyItself"}, L"Software\\Tarvendo-Labs", true},
    {{"BelowInOtherLetterCase"}, L"SOFTWARE\\tarvendo-labs\\Sub", true},
    {{"ABesideKey"}, L"Software\\Tarvendo-Labs-Other", false},
    {{"ItsParent"}, L"Software", false},
    {{"EmptyNameBelow"}, L"Software\\Tarvendo-Labs\\\\Sub", false},
    {{"LeadingSeparator"}, L"\\Software\\Tarvendo-Labs", false},
    {{"TrailingSeparator"}, L"Software\\Tarvendo-Labs\\", false},
    {{"Empty"}, L"", false},
};

class CommitRecordKeyWithin : public testing::TestWithParam<key_case> {};

TEST_P(CommitRecordKeyWithin, OnlyTheKeyOrWhatLiesBelowIt)
{
    EXPECT_EQ(key_is_within(GetParam().path, L"Software\\Tarvendo-Labs"), GetParam().within);
}

INSTANTIATE_TEST_SUITE_P(Table, CommitRecordKeyWithin, testing::ValuesIn(key_cases), test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
