#include "install/legacy_folder_removal.hpp"

#include "app/log_capture.hpp"
#include "platform/known_folder.hpp"
#include "platform/remove_tree.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <knownfolders.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// Whether the calling thread impersonates a token whose Administrators group
// grants nothing and whose integrity level is at most medium.
bool thread_runs_limited()
{
    unique_handle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) {
        return false;
    }
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof(administrators);
    BOOL member = TRUE;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
    std::vector<BYTE> label_buffer(size);
    if (!CheckTokenMembership(token.get(), administrators, &member) ||
        !GetTokenInformation(token.get(), TokenIntegrityLevel, label_buffer.data(), size, &size)) {
        return false;
    }
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label_buffer.data());
    const DWORD rid = *GetSidSubAuthority(label->Label.Sid, *GetSidSubAuthorityCount(label->Label.Sid) - 1);
    return !member && rid <= SECURITY_MANDATORY_MEDIUM_RID;
}

TEST(LegacyFolderRemoval, AnEarlierInstallationGoesWithTheUsersOwnRights)
{
    const fs::path folder = fs::path(get_known_folder_path(FOLDERID_LocalAppData).value()) / L"Tarvendo Earlier";
    fs::create_directories(folder / L"data");
    std::ofstream(folder / L"tarvendo-client.exe") << "client";
    std::ofstream(folder / L"data" / L"settings.ini") << "settings";

    bool limited_during_removal = false;
    remove_legacy_folder(folder, [&](const fs::path& path) {
        limited_during_removal = thread_runs_limited();
        remove_tree(path);
    });
    EXPECT_TRUE(limited_during_removal);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(thread_runs_limited()) << "the elevated rights are back after the removal";
}

TEST(LegacyFolderRemoval, ARefusedFolderIsLoggedAndLeft)
{
    const fs::path folder = fs::path(get_known_folder_path(FOLDERID_ProgramData).value()) / L"Tarvendo Planted";
    fs::create_directories(folder);
    std::ofstream(folder / L"tarvendo-client.exe") << "planted";
    const test_support::log_capture log("purge");
    bool removal_called = false;
    remove_legacy_folder(folder, [&](const fs::path&) { removal_called = true; });
    EXPECT_FALSE(removal_called);
    EXPECT_TRUE(fs::exists(folder / L"tarvendo-client.exe"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("left in place: it lies in a folder of the machine"), std::string::npos)
        << log.lines()[0];
    remove_tree(folder);
}

} // namespace
} // namespace quen::um::executables::updater
