/*
 * Tests prepare_relaunch_folder on real folders under a fresh temp_folder: a missing folder and
 * parent are made, planted entries are cleared except the kept name, the held handle blocks
 * renames, and a link or a file in the folder's place is handled. Each test builds its own layout
 * with write_bytes, create_directories or a host link, then checks the outcome through directory
 * listings and attribute reads. Links are made with the host's own symbolic links, so the link
 * test accepts two outcomes depending on whether the platform can open the link itself.
 */
#include "install/relaunch_folder.hpp"

#include "platform/remove_tree.hpp"
#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

using test_support::write_bytes;

// Only the folder's direct entries, by leaf name as stored on disk; a subfolder shows as its own
// name alone. A set makes the comparison independent of listing order.
std::set<std::wstring> names_in(const fs::path& folder)
{
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().native());
    }
    return names;
}

// A missing path gives INVALID_FILE_ATTRIBUTES and so counts as no link.
bool is_link(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(RelaunchFolder, MissingFolderAndParentAreCreated)
{
    const test_support::temp_folder temp;
    const fs::path folder = temp.path() / L"Tarvendo" / L"relaunch";
    // The kept name does not exist here, so the new folder must come back empty with an open
    // handle.
    const relaunch_folder prepared = prepare_relaunch_folder(folder, L"tarvendo-updater.exe");
    EXPECT_EQ(prepared.path, folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(prepared.handle);
    EXPECT_TRUE(names_in(folder).empty());
}

TEST(RelaunchFolder, WhatWasPlantedGoesExceptTheCopysOwnName)
{
    const test_support::temp_folder temp;
    const fs::path folder = temp.path() / L"Tarvendo" / L"relaunch";
    fs::create_directories(folder / L"sub" / L"deeper");
    write_bytes(folder / L"version.dll", "planted");
    write_bytes(folder / L"tarvendo-anti-cheat.exe", "planted");
    write_bytes(folder / L"sub" / L"deeper" / L"x.txt", "planted");
    // This name differs from the kept name only in case and is still the entry left behind, so the
    // kept-name match ignores case and the listing reports the name as it was written.
    write_bytes(folder / L"Tarvendo-Updater.EXE", "old copy");

    const relaunch_folder prepared = prepare_relaunch_folder(folder, L"tarvendo-updater.exe");

    // The kept name is the copy's; the relaunch replaces that file itself.
    EXPECT_EQ(names_in(folder), std::set<std::wstring>{L"Tarvendo-Updater.EXE"});
}

TEST(RelaunchFolder, CannotBeRenamedAwayWhileHeld)
{
    const test_support::temp_folder temp;
    const fs::path folder = temp.path() / L"Tarvendo" / L"relaunch";
    const fs::path elsewhere = temp.path() / L"Tarvendo" / L"moved";
    relaunch_folder prepared = prepare_relaunch_folder(folder, L"tarvendo-updater.exe");
    // The rename must fail while the handle is open, because the handle was opened without delete
    // sharing.
    EXPECT_FALSE(MoveFileW(folder.c_str(), elsewhere.c_str()));
    EXPECT_TRUE(fs::is_directory(folder));
    // Closing the handle is the only change before the second rename, so its success shows the
    // first failure came from the handle.
    prepared.handle.reset();
    EXPECT_TRUE(MoveFileW(folder.c_str(), elsewhere.c_str())) << GetLastError();
}

TEST(RelaunchFolder, LinkInItsPlaceIsReplacedOrRefusedAndWhatItNamesIsLeftAlone)
{
    const test_support::temp_folder temp;
    const fs::path target = temp.path() / L"elsewhere";
    fs::create_directories(target);
    write_bytes(target / L"precious.txt", "planted");
    const fs::path folder = temp.path() / L"Tarvendo" / L"relaunch";
    fs::create_directories(folder.parent_path());
    // The folder's own path is a link to a folder holding a file that must survive.
    test_support::make_host_symbolic_link(target, folder);
    ASSERT_TRUE(is_link(folder));

    // Where the platform can open the link itself (Windows), it is removed
    // and a folder made in its place; where it cannot (Wine opens what a
    // link of the host names), the removal refuses it.
    try {
        const relaunch_folder prepared = prepare_relaunch_folder(folder, L"tarvendo-updater.exe");
        EXPECT_FALSE(is_link(folder));
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(names_in(folder).empty());
    } catch (const fs::filesystem_error& e) {
        // The only failure accepted is the refusal to open through a reparse point.
        EXPECT_EQ(e.code().value(), error_reparse_point_encountered) << e.what();
    }
    // On either outcome, what the link named keeps its one file.
    EXPECT_EQ(names_in(target), std::set<std::wstring>{L"precious.txt"});
}

TEST(RelaunchFolder, LinkedProductFolderIsRefused)
{
    const test_support::temp_folder temp;
    const fs::path target = temp.path() / L"elsewhere";
    fs::create_directories(target / L"relaunch");
    write_bytes(target / L"relaunch" / L"precious.txt", "planted");
    const fs::path product = temp.path() / L"Tarvendo";
    test_support::make_host_symbolic_link(target, product);

    // Here the link is one level up, at the parent, so the folder is reached through it; that must
    // throw rather than clear the linked folder's contents.
    EXPECT_THROW(prepare_relaunch_folder(product / L"relaunch", L"tarvendo-updater.exe"), fs::filesystem_error);
    EXPECT_EQ(names_in(target / L"relaunch"), std::set<std::wstring>{L"precious.txt"});
}

TEST(RelaunchFolder, FileInItsPlaceIsReplacedByAFolder)
{
    const test_support::temp_folder temp;
    const fs::path folder = temp.path() / L"Tarvendo" / L"relaunch";
    fs::create_directories(folder.parent_path());
    // A plain file stands at the folder's path before preparation.
    write_bytes(folder, "planted");
    const relaunch_folder prepared = prepare_relaunch_folder(folder, L"tarvendo-updater.exe");
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
} // namespace quen::um::executables::updater
