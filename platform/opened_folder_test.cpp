/*
 * Tests that an opened_folder acts on the folder it opened and never on what a link reaches. The
 * fixture builds a folder and a sacrificial victim, each holding an a.txt with different bytes, so
 * a step that followed a link would show as victim's bytes or as a change in the victim's tree.
 * The tests open the folder, then plant host links or swap the folder for a link. They check that
 * entry opens are refused, that still_in_place notices the swap, and that creating and removing
 * through the handle stay in the opened folder. One test runs only under Wine, where the host's
 * root is a drive.
 */
#include "platform/opened_folder.hpp"

#include "platform/final_path.hpp"
#include "platform/remove_tree.hpp"
#include "testing/file_bytes.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"
#include "testing/unix_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using test_support::write_bytes;

// A folder with a file, and beside it a sacrificial folder with a file of
// the same name that only a followed link would reach.
class OpenedFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // Every test gets fresh paths inside its own temp folder. The two a.txt files hold
        // different bytes, so reading or writing through a followed link can be told apart by
        // content.
        folder = temp.path() / L"folder";
        victim = temp.path() / L"victim";
        fs::create_directories(folder);
        fs::create_directories(victim);
        write_bytes(folder / L"a.txt", "own");
        write_bytes(victim / L"a.txt", "victim's");
    }
    void TearDown() override
    {
        // A swap test leaves a link under the folder's name. It is removed on the host side here,
        // before the temp member is destroyed after TearDown, so the link does not outlive the
        // test.
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            test_support::remove_file_on_host(folder);
        }
    }

    test_support::temp_folder temp;
    fs::path folder;
    fs::path victim;
};

TEST_F(OpenedFolder, NamesItselfByItsFinalPathAndOpensItsOwnEntries)
{
    const auto opened = opened_folder::open(folder);
    ASSERT_TRUE(opened) << GetLastError();
    EXPECT_TRUE(fs::equivalent(opened->final_path(), folder));
    EXPECT_TRUE(opened->still_in_place());
    const unique_hfile entry = opened->open_own_entry(L"a.txt", GENERIC_READ, share_everything);
    ASSERT_TRUE(entry) << GetLastError();
    std::vector<std::wstring> names;
    // The listing holds the one file: "." and ".." are not passed to the visitor.
    opened->for_each_entry([&](const std::wstring& name, DWORD) { names.push_back(name); });
    EXPECT_EQ(names, std::vector<std::wstring>{L"a.txt"});
    // Names that climb out of the folder, name the folder itself or reach below it are refused as
    // invalid names rather than opened, so an entry open can only reach a direct child.
    for (const wchar_t* name : {L"..", L".", L"sub\\a.txt", L"../victim"}) {
        EXPECT_FALSE(opened->open_own_entry(name, FILE_READ_ATTRIBUTES, share_everything)) << fs::path(name).string();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    }
}

TEST_F(OpenedFolder, ALinkIsNeverOpenedAsTheFolderOrAsAnEntry)
{
    // Two host links: one in the temp folder standing in for a folder, and one inside the opened
    // folder pointing at victim's a.txt.
    test_support::make_host_symbolic_link(victim, temp.path() / L"link");
    test_support::make_host_symbolic_link(victim / L"a.txt", folder / L"b.txt");
    const auto through_link = opened_folder::open(temp.path() / L"link");
    // Windows refuses the link; Wine opens its target, and the final path
    // names the target, which is what the judgement of a folder looks at.
    if (through_link) {
        EXPECT_TRUE(fs::equivalent(through_link->final_path(), victim));
        EXPECT_NE(through_link->final_path(), (temp.path() / L"link").native());
    }
    const auto opened = opened_folder::open(folder);
    ASSERT_TRUE(opened);
    // b.txt is a link, so even a write open is refused with ERROR_CANT_ACCESS_FILE instead of
    // reaching victim's a.txt.
    EXPECT_FALSE(opened->open_own_entry(L"b.txt", GENERIC_WRITE, share_everything));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
    // The links are removed on the host side first. Victim's a.txt then still holds its own bytes,
    // which shows nothing was written through b.txt.
    test_support::remove_file_on_host(folder / L"b.txt");
    test_support::remove_file_on_host(temp.path() / L"link");
    EXPECT_EQ(test_support::file_bytes(victim / L"a.txt"), "victim's");
}

TEST_F(OpenedFolder, ASwapAfterTheOpenIsSeenAndNeverFollowedByAnOpenInside)
{
    const auto opened = opened_folder::open(folder);
    ASSERT_TRUE(opened);
    // After the open, the folder is moved to "aside" and a host link to victim takes its name. Its
    // final path now reaches victim, so still_in_place reports false.
    test_support::swap_for_host_link(folder, temp.path() / L"aside", victim);
    EXPECT_FALSE(opened->still_in_place());
    // Opens by name inside the handle reach the folder that was opened.
    const unique_hfile created = open_relative(opened->handle(), L"new.txt", GENERIC_WRITE, FILE_SHARE_READ,
                                               relative_disposition::create);
    ASSERT_TRUE(created) << GetLastError();
    // The new file lands in the moved folder, not in victim, which is what the link at the old
    // name now reaches.
    EXPECT_TRUE(fs::exists(temp.path() / L"aside" / L"new.txt"));
    EXPECT_FALSE(fs::exists(victim / L"new.txt"));
}

TEST(OpenedFolderSpelling, AFolderReachedThroughTheHostsRootHasTheDrivesFinalPath)
{
    if (!test_support::running_under_wine()) {
        GTEST_SKIP() << "only Wine maps the host's root to a drive";
    }
    const test_support::temp_folder temp;
    // The temp folder's host path, rewritten with backslashes and put under Z:, reaches the same
    // folder through the drive Wine maps to the host's root. Both opens must resolve to one final
    // path and one identity.
    std::string unix = test_support::unix_path(temp.path());
    std::replace(unix.begin(), unix.end(), '/', '\\');
    const auto through_root = opened_folder::open(fs::path(L"Z:" + fs::path(unix).wstring()));
    const auto direct = opened_folder::open(temp.path());
    ASSERT_TRUE(through_root && direct);
    EXPECT_EQ(through_root->final_path(), direct->final_path());
    EXPECT_EQ(through_root->identity(), direct->identity());
}

TEST_F(OpenedFolder, RemovingTheOpenedTreeAfterASwapLeavesTheLinksTargetAlone)
{
    fs::create_directories(folder / L"sub");
    write_bytes(folder / L"sub" / L"inner.txt", "inner");
    fs::create_directories(victim / L"sub");
    write_bytes(victim / L"sub" / L"inner.txt", "victim's inner");
    // The victim's whole tree is recorded before the swap and compared at the end, whichever way
    // remove_tree ends.
    const auto before = test_support::take_folder_snapshot(victim);
    const auto opened = opened_folder::open(folder, DELETE);
    ASSERT_TRUE(opened);
    test_support::swap_for_host_link(folder, temp.path() / L"aside", victim);
    try {
        remove_tree(*opened);
        // Windows removes what was opened, wherever it is now.
        EXPECT_FALSE(fs::exists(temp.path() / L"aside"));
    } catch (const fs::filesystem_error& e) {
        // Wine deletes by name: what the name reaches now is refused.
        EXPECT_TRUE(test_support::running_under_wine()) << e.what();
    }
    // Either outcome must leave the victim exactly as it was, with nothing of it removed or
    // changed by a step that went through the link.
    EXPECT_EQ(test_support::take_folder_snapshot(victim), before);
}

} // namespace
} // namespace quen::um::executables::updater
