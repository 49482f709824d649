#include "platform/folder_entries.hpp"

#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

TEST(FolderEntries, VisitsEachDirectEntryOnceAndNothingBelow)
{
    const test_support::temp_folder temp;
    std::ofstream(temp.path() / L"a.exe") << "a";
    std::ofstream(temp.path() / L"b.dll") << "b";
    fs::create_directories(temp.path() / L"runtime" / L"deeper");
    std::ofstream(temp.path() / L"runtime" / L"inside.exe") << "c";

    std::multiset<std::wstring> seen;
    for_each_folder_entry(temp.path(), [&](const fs::directory_entry& entry) {
        EXPECT_EQ(entry.path().parent_path(), temp.path());
        seen.insert(entry.path().filename().wstring());
    });
    EXPECT_EQ(seen, (std::multiset<std::wstring>{L"a.exe", L"b.dll", L"runtime"}));

    int empty_visits = 0;
    for_each_folder_entry(temp.path() / L"runtime" / L"deeper", [&](const fs::directory_entry&) { ++empty_visits; });
    EXPECT_EQ(empty_visits, 0);
}

TEST(FolderEntries, AFolderThatCannotBeListedRaisesWithItsPathAndCode)
{
    const test_support::temp_folder temp;
    std::ofstream(temp.path() / L"plain file") << "x";
    for (const fs::path& folder : {temp.path() / L"missing", temp.path() / L"missing" / L"below",
                                   temp.path() / L"plain file"}) {
        int visits = 0;
        try {
            for_each_folder_entry(folder, [&](const fs::directory_entry&) { ++visits; });
            ADD_FAILURE() << "nothing was raised for " << folder.string();
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), folder);
            EXPECT_NE(e.code().value(), 0) << folder.string();
            EXPECT_NE(std::string(e.what()).find("directory_iterator::directory_iterator"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(visits, 0);
    }
}

TEST(FolderEntries, WhatTheVisitorRaisesEndsTheWalkUnchanged)
{
    const test_support::temp_folder temp;
    for (const wchar_t* name : {L"1", L"2", L"3"}) {
        std::ofstream(temp.path() / name) << name;
    }
    int visits = 0;
    EXPECT_THROW(for_each_folder_entry(temp.path(),
                                       [&](const fs::directory_entry&) {
                                           ++visits;
                                           throw std::out_of_range("stop");
                                       }),
                 std::out_of_range);
    EXPECT_EQ(visits, 1);
}

} // namespace
} // namespace quen::um::executables::updater
