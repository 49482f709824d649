/*
 * Tests for for_each_folder_entry. It must pass the visitor one path per direct entry, each built
 * as the folder joined with the entry's name, and it must not go below that level. A folder that
 * cannot be listed must raise std::filesystem::filesystem_error, carrying that folder's path and a
 * nonzero code, before any visit. An exception thrown by the visitor must end the walk and reach
 * the caller unchanged. Folders near and beyond MAX_PATH are built with
 * test_support::folder_of_length.
 */
#include "platform/folder_entries.hpp"

#include "testing/path_forms.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

TEST(FolderEntries, VisitsEachDirectEntryOnceAndNothingBelow)
{
    const test_support::temp_folder temp;
    std::ofstream(temp.path() / L"a.exe") << "a";
    std::ofstream(temp.path() / L"b.dll") << "b";
    // "runtime" holds both a file and an empty subfolder, so a walk that went deeper would report
    // extra names.
    fs::create_directories(temp.path() / L"runtime" / L"deeper");
    std::ofstream(temp.path() / L"runtime" / L"inside.exe") << "c";

    std::multiset<std::wstring> seen;
    for_each_folder_entry(temp.path(), [&](const fs::path& entry) {
        // Each path's parent must be the listed folder itself, not some other form of it.
        EXPECT_EQ(entry.parent_path(), temp.path());
        seen.insert(entry.filename().wstring());
    });
    // A multiset, so an entry that is reported twice fails the comparison.
    EXPECT_EQ(seen, (std::multiset<std::wstring>{L"a.exe", L"b.dll", L"runtime"}));

    int empty_visits = 0;
    // An empty folder must raise nothing and call the visitor zero times.
    for_each_folder_entry(temp.path() / L"runtime" / L"deeper", [&](const fs::path&) { ++empty_visits; });
    EXPECT_EQ(empty_visits, 0);
}

// Around MAX_PATH and well past it: every entry is listed, each path reaches
// its entry, and a folder that is missing there still raises.
TEST(FolderEntries, AFolderPastMaxPathIsListedWhole)
{
    const test_support::temp_folder temp;
    for (const std::size_t length : {259u, 260u, 262u, 300u}) {
        SCOPED_TRACE(length);
        const fs::path folder = test_support::folder_of_length(temp.path() / std::to_wstring(length), length);
        std::ofstream(folder / L"a.exe") << "a";
        fs::create_directories(folder / L"runtime");

        std::multiset<std::wstring> seen;
        for_each_folder_entry(folder, [&](const fs::path& entry) {
            EXPECT_EQ(entry.parent_path(), folder);
            std::error_code ec;
            // The status is read through the reported path, so a path that cannot reach its entry
            // at this length sets ec.
            const fs::file_type type = fs::status(entry, ec).type();
            EXPECT_FALSE(ec) << ec.message();
            // The trailing slash marks directories, so a folder reported as a file would not match
            // "runtime/".
            seen.insert(entry.filename().wstring() + (type == fs::file_type::directory ? L"/" : L""));
        });
        EXPECT_EQ(seen, (std::multiset<std::wstring>{L"a.exe", L"runtime/"}));
        // A missing folder under a long parent must still raise, not yield an empty listing.
        EXPECT_THROW(for_each_folder_entry(folder / L"missing", [](const fs::path&) {}), fs::filesystem_error);
    }
}

TEST(FolderEntries, AFolderThatCannotBeListedRaisesWithItsPathAndCode)
{
    const test_support::temp_folder temp;
    std::ofstream(temp.path() / L"plain file") << "x";
    // A missing folder, a folder below a missing one, and a plain file all fail when they are
    // opened.
    for (const fs::path& folder : {temp.path() / L"missing", temp.path() / L"missing" / L"below",
                                   temp.path() / L"plain file"}) {
        int visits = 0;
        try {
            for_each_folder_entry(folder, [&](const fs::path&) { ++visits; });
            ADD_FAILURE() << "nothing was raised for " << folder.string();
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), folder);
            EXPECT_NE(e.code().value(), 0) << folder.string();
            // The error text must name the directory_iterator constructor as the operation that
            // failed.
            EXPECT_NE(std::string(e.what()).find("directory_iterator::directory_iterator"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(visits, 0);
    }
}

TEST(FolderEntries, WhatTheVisitorRaisesEndsTheWalkUnchanged)
{
    const test_support::temp_folder temp;
    // Three entries, so the walk still has entries left when the first visit throws.
    for (const wchar_t* name : {L"1", L"2", L"3"}) {
        std::ofstream(temp.path() / name) << name;
    }
    int visits = 0;
    EXPECT_THROW(for_each_folder_entry(temp.path(),
                                       [&](const fs::path&) {
                                           ++visits;
                                           throw std::out_of_range("stop");
                                       }),
                 std::out_of_range);
    // Exactly one visit: the walk stopped at the first throw, and the exception kept its type.
    EXPECT_EQ(visits, 1);
}

} // namespace
} // namespace quen::um::executables::updater
