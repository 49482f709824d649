#include "install/legacy_folder_removal.hpp"

#include "app/logger.hpp"
#include "testing/log_capture.hpp"
#include "app/known_folder_path.hpp"
#include "platform/opened_folder.hpp"
#include "platform/remove_tree.hpp"
#include "testing/file_bytes.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"
#include "testing/thread_rights.hpp"

#include <windows.h>

#include <knownfolders.h>

#include <gtest/gtest.h>

#include <fstream>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using test_support::write_bytes;

TEST(LegacyFolderRemoval, AnEarlierInstallationGoesWithTheUsersOwnRights)
{
    const fs::path folder = fs::path(get_known_folder_path(FOLDERID_LocalAppData).value()) / L"Tarvendo Earlier";
    fs::create_directories(folder / L"data");
    std::ofstream(folder / L"tarvendo-client.exe") << "client";
    std::ofstream(folder / L"data" / L"settings.ini") << "settings";

    bool limited_during_removal = false;
    remove_legacy_folder(folder, [&](const opened_folder& opened) {
        limited_during_removal = test_support::thread_runs_limited();
        remove_tree(opened);
    });
    EXPECT_TRUE(limited_during_removal);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(test_support::thread_runs_limited()) << "the elevated rights are back after the removal";
}

TEST(LegacyFolderRemoval, ARefusedFolderIsLoggedAndLeft)
{
    const fs::path folder = fs::path(get_known_folder_path(FOLDERID_ProgramData).value()) / L"Tarvendo Planted";
    fs::create_directories(folder);
    std::ofstream(folder / L"tarvendo-client.exe") << "planted";
    const test_support::log_capture log(get_logger(purge_logger_name));
    bool removal_called = false;
    remove_legacy_folder(folder, [&](const opened_folder&) { removal_called = true; });
    EXPECT_FALSE(removal_called);
    EXPECT_TRUE(fs::exists(folder / L"tarvendo-client.exe"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("left in place: it lies in a folder of the machine"), std::string::npos)
        << log.lines()[0];
    remove_tree(folder);
}

// A file in the legacy folder that is a second name of a file elsewhere is
// passed over with a warning, with the folders that hold it; the rest goes.
TEST(LegacyFolderRemoval, AFileWithAnotherNameIsPassedOverWithItsFolders)
{
    const test_support::temp_folder temp;
    const fs::path elsewhere = temp.path() / L"system.dll";
    write_bytes(elsewhere, "someone else's");
    const fs::path folder = fs::path(get_known_folder_path(FOLDERID_LocalAppData).value()) / L"Tarvendo Linked";
    write_bytes(folder / L"tarvendo-client.exe", "client");
    write_bytes(folder / L"data" / L"settings.ini", "settings");
    write_bytes(folder / L"other" / L"notes.txt", "notes");
    test_support::make_hard_link(elsewhere, folder / L"data" / L"linked.dll");
    const test_support::log_capture log(get_logger(purge_logger_name));

    remove_legacy_folder(folder);

    EXPECT_EQ(test_support::file_bytes(elsewhere), "someone else's");
    EXPECT_EQ(test_support::folder_entry_names(folder), std::vector<std::wstring>{L"data"});
    EXPECT_EQ(test_support::folder_entry_names(folder / L"data"), std::vector<std::wstring>{L"linked.dll"});
    ASSERT_EQ(log.lines().size(), 1u) << testing::PrintToString(log.lines());
    const std::string expected_end = "\\data\\linked.dll: it has another name";
    const std::string line = log.lines()[0];
    EXPECT_EQ(line.rfind("warning: Not removing ", 0), 0u) << line;
    EXPECT_TRUE(line.size() > expected_end.size() && line.substr(line.size() - expected_end.size()) == expected_end)
        << line;
    remove_tree(folder);
}

// A program of the user swaps a folder on the legacy folder's way for a link
// to a folder of its choosing between the judgement and the removal: the
// removal reaches nothing through it.
TEST(LegacyFolderRemoval, AParentSwappedAfterTheJudgementIsNeverFollowed)
{
    const test_support::temp_folder temp;
    const fs::path parent = fs::path(get_known_folder_path(FOLDERID_LocalAppData).value()) / L"Tarvendo Parent";
    const fs::path folder = parent / L"Earlier";
    fs::create_directories(folder / L"data");
    write_bytes(folder / L"tarvendo-client.exe", "client");
    write_bytes(folder / L"data" / L"settings.ini", "settings");
    // What the link leads to: a folder that the user could not remove, with
    // the same names in it.
    const fs::path precious = temp.path() / L"precious";
    fs::create_directories(precious / L"Earlier" / L"data");
    write_bytes(precious / L"Earlier" / L"tarvendo-client.exe", "someone else's");
    write_bytes(precious / L"Earlier" / L"data" / L"settings.ini", "someone else's settings");
    const auto before = test_support::take_folder_snapshot(precious);
    const fs::path aside = parent.native() + L" aside";

    bool judged = false;
    try {
        remove_legacy_folder(folder, [&](const opened_folder& opened) {
            judged = true;
            test_support::swap_for_host_link(parent, aside, precious);
            remove_tree(opened);
        });
        // Windows removes what was opened and judged, where it is now.
        EXPECT_FALSE(fs::exists(aside / L"Earlier"));
    } catch (const fs::filesystem_error& failure) {
        // Wine deletes by the name a file was opened under, which now leads
        // through the link: the removal refuses to go on.
        EXPECT_TRUE(test_support::running_under_wine()) << failure.what();
        EXPECT_NE(std::string(failure.what()).find("remove_all"), std::string::npos) << failure.what();
    }
    EXPECT_TRUE(judged);
    EXPECT_EQ(test_support::take_folder_snapshot(precious), before);
    test_support::remove_file_on_host(parent);
    remove_tree(aside);
}

} // namespace
} // namespace quen::um::executables::updater
