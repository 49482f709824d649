#include "install/legacy_folder_removal.hpp"

#include "app/logger.hpp"
#include "testing/log_capture.hpp"
#include "app/known_folder_path.hpp"
#include "platform/opened_folder.hpp"
#include "platform/remove_tree.hpp"
#include "testing/thread_rights.hpp"

#include <windows.h>

#include <knownfolders.h>

#include <gtest/gtest.h>

#include <fstream>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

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

} // namespace
} // namespace quen::um::executables::updater
