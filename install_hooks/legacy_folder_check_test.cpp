/*
 * Tests the legacy-folder rule by judging real folders of the running system, each case building
 * its path from the known folders so that it holds on any layout of the machine. Cases that plant
 * the client create the folder and the file first and remove what they made afterwards, so an
 * accepted verdict shows that the program-file check passed. Cases spelled through the host's root
 * are skipped outside Wine. A separate test makes a host symbolic link to show that a folder
 * reached through it, or a folder below it, is refused while the target itself is accepted.
 */
#include "install_hooks/legacy_folder_check.hpp"

#include "app/known_folder_path.hpp"
#include "platform/remove_tree.hpp"
#include "testing/case_name.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"
#include "testing/unix_program.hpp"

#include <knownfolders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

fs::path known(const GUID& id)
{
    // value() is used so that a known folder that does not come back ends the case with an
    // exception instead of judging an empty path.
    return fs::path(get_known_folder_path(id).value());
}

// A folder of the case's own, with the legacy client planted in it the way a
// program of the user could plant it, removed again at the end.
class planted_folder {
public:
    // The planted file carries the client's file name, so that the folder counts as holding a
    // program file of the product.
    explicit planted_folder(fs::path folder) : client_(folder / L"tarvendo-client.exe")
    {
        // Only what the case makes goes again: the system's own folders stay.
        for (fs::path missing = folder; !fs::exists(missing); missing = missing.parent_path()) {
            // The walk climbs while the folder does not exist and ends on the topmost missing
            // level: with only LocalAppData existing, planting LocalAppData\a\b records
            // LocalAppData\a, and made_ stays empty when the folder already exists.
            made_ = missing;
        }
        // Creates every missing level, which the destructor later removes as one tree from made_.
        fs::create_directories(folder);
        // The content does not matter; the rule only needs a regular file by that name.
        std::ofstream(client_) << "planted";
    }
    ~planted_folder()
    {
        // The client goes first on its own, which covers folders that already existed, such as
        // ProgramData, where made_ is empty and only the file must go.
        fs::remove(client_);
        if (!made_.empty()) {
            remove_tree(made_);
        }
    }
    planted_folder(const planted_folder&) = delete;
    planted_folder& operator=(const planted_folder&) = delete;

private:
    fs::path client_;
    fs::path made_;
};

struct folder_case : test_support::named_case {
    // The folder to judge, and whether the client is planted in it first.
    std::function<fs::path()> folder;
    // When false, nothing is created and the folder is judged as the system has it.
    bool plant;
    legacy_folder_verdict verdict;
    // Spelled through the host's root, which only Wine maps to a drive.
    bool wine_only = false;
};

// The folder as a program of the user can spell it under Wine: through the
// drive that maps the host's root ("Z:\home\...\drive_c\Windows\...").
fs::path through_hosts_root(const fs::path& folder)
{
    std::string unix = test_support::unix_path(folder);
    std::replace(unix.begin(), unix.end(), '/', '\\');
    // The narrow text is widened through fs::path before the drive letter is put in front.
    return fs::path(L"Z:" + fs::path(unix).wstring());
}

// A folder name of the tests' own, so that planted folders are told apart from what the system
// already has.
const wchar_t* planted_name = L"tarvendo-legacy-folder-check";

class LegacyFolderCheck : public testing::TestWithParam<folder_case> {};

TEST_P(LegacyFolderCheck, GivesTheVerdictOfTheOneRule)
{
    const auto& expected = GetParam();
    // Wine-only cases are skipped elsewhere, since no drive there maps the host's root.
    if (expected.wine_only && !test_support::running_under_wine()) {
        GTEST_SKIP() << "only Wine maps the host's root to a drive";
    }
    // The folder is built only after the skip, because the host's-root spelling needs Wine.
    const fs::path folder = expected.folder();
    // Held in an optional so that the planted folder lives until the end of the case and is
    // created only when the case asks for it.
    std::optional<planted_folder> planted;
    if (expected.plant) {
        planted.emplace(folder);
    }
    // The message judges a second time to name the verdict actually given, while the planted file
    // is still in place.
    EXPECT_EQ(judge_legacy_folder(folder), expected.verdict)
        << folder.string() << ": " << describe(judge_legacy_folder(folder));
}

// The order of the rule's checks decides which verdict wins: ProgramData with the client planted
// still comes out as a machine folder, the public profile as another user's profile although it is
// also among the user's folders, LocalAppData without a client as holding a user folder before any
// program file is looked for, and the Windows folder followed by ".." as a drive root once its
// full path resolves the "..".
INSTANTIATE_TEST_SUITE_P(
    Folders, LegacyFolderCheck,
    testing::Values(
        folder_case{"EarlierInstallationInTheUsersProfile",
                    [] { return known(FOLDERID_LocalAppData) / planted_name; }, true,
                    legacy_folder_verdict::accepted},
        folder_case{"EarlierInstallationWithATrailingSeparator",
                    [] { return fs::path(known(FOLDERID_LocalAppData) / planted_name).native() + L"\\"; }, true,
                    legacy_folder_verdict::accepted},
        folder_case{"FolderWithoutAProgramFile", [] { return known(FOLDERID_LocalAppData); }, false,
                    legacy_folder_verdict::holds_user_folder},
        folder_case{"NotAbsolute", [] { return fs::path(L"Old Tarvendo"); }, false,
                    legacy_folder_verdict::not_absolute},
        folder_case{"DriveRoot", [] { return fs::path(L"C:\\"); }, false, legacy_folder_verdict::drive_root},
        folder_case{"DriveRootInAnotherSpelling", [] { return known(FOLDERID_Windows) / L".."; }, false,
                    legacy_folder_verdict::drive_root},
        folder_case{"WindowsFolder", [] { return known(FOLDERID_Windows); }, false,
                    legacy_folder_verdict::machine_folder},
        folder_case{"SystemFolder", [] { return known(FOLDERID_System); }, false,
                    legacy_folder_verdict::machine_folder},
        folder_case{"SystemFolderInOtherLetterCase",
                    [] {
                        std::wstring text = known(FOLDERID_System).native();
                        // Upper-casing the whole path checks that the comparison with the machine
                        // folders ignores letter case.
                        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
                        return fs::path(text);
                    },
                    false, legacy_folder_verdict::machine_folder},
        folder_case{"WindowsTemp", [] { return known(FOLDERID_Windows) / L"Temp" / planted_name; }, true,
                    legacy_folder_verdict::machine_folder},
        folder_case{"DeepInsideTheSystemFolder",
                    [] { return known(FOLDERID_System) / L"spool" / L"drivers" / L"color"; }, true,
                    legacy_folder_verdict::machine_folder},
        folder_case{"ProgramData", [] { return known(FOLDERID_ProgramData); }, true,
                    legacy_folder_verdict::machine_folder},
        folder_case{"FolderInProgramData", [] { return known(FOLDERID_ProgramData) / planted_name; }, true,
                    legacy_folder_verdict::machine_folder},
        folder_case{"FolderInProgramFiles", [] { return known(FOLDERID_ProgramFiles) / planted_name; }, true,
                    legacy_folder_verdict::machine_folder},
        folder_case{"FolderInProgramFilesX86", [] { return known(FOLDERID_ProgramFilesX86) / planted_name; }, true,
                    legacy_folder_verdict::machine_folder},
        folder_case{"AnotherUsersProfile", [] { return known(FOLDERID_UserProfiles) / L"someone-else"; }, true,
                    legacy_folder_verdict::other_users_profile},
        folder_case{"FolderInAnotherUsersProfile",
                    [] { return known(FOLDERID_UserProfiles) / L"someone-else" / L"AppData" / planted_name; }, true,
                    legacy_folder_verdict::other_users_profile},
        folder_case{"FolderInThePublicProfile", [] { return known(FOLDERID_Public) / planted_name; }, true,
                    legacy_folder_verdict::other_users_profile},
        folder_case{"TheUsersProfile", [] { return known(FOLDERID_Profile); }, false,
                    legacy_folder_verdict::holds_user_folder},
        // Not the desktop: Wine makes that a link to the host's home.
        folder_case{"TheRoamingApplicationData", [] { return known(FOLDERID_RoamingAppData); }, true,
                    legacy_folder_verdict::holds_user_folder},
        folder_case{"TheProfilesFolder", [] { return known(FOLDERID_UserProfiles); }, false,
                    legacy_folder_verdict::holds_user_folder},
        folder_case{"TheTemporaryFolder", [] { return fs::temp_directory_path(); }, false,
                    legacy_folder_verdict::holds_user_folder},
        // The rule sees what the opened folder's handle names, not the text.
        folder_case{"SystemFolderThroughTheHostsRoot", [] { return through_hosts_root(known(FOLDERID_System)); },
                    false, legacy_folder_verdict::machine_folder, true},
        folder_case{"FolderInProgramDataThroughTheHostsRoot",
                    [] { return through_hosts_root(known(FOLDERID_ProgramData) / planted_name); }, true,
                    legacy_folder_verdict::machine_folder, true},
        folder_case{"FolderInAnotherUsersProfileThroughTheHostsRoot",
                    [] { return through_hosts_root(known(FOLDERID_UserProfiles) / L"someone-else"); }, true,
                    legacy_folder_verdict::other_users_profile, true},
        // Another name than the folder's own, as a link would give.
        folder_case{"EarlierInstallationThroughTheHostsRoot",
                    [] { return through_hosts_root(known(FOLDERID_LocalAppData) / planted_name); }, true,
                    legacy_folder_verdict::link_on_path, true}),
    test_support::case_name());

TEST(LegacyFolderLinks, AFolderBehindALinkIsRefused)
{
    const test_support::temp_folder temp;
    const fs::path target = temp.path() / L"target";
    fs::create_directories(target);
    std::ofstream(target / L"tarvendo-client.exe") << "client";
    test_support::make_host_symbolic_link(target, temp.path() / L"link");
    // A subfolder of target gives a second path that leads through the link, holding a program
    // file other than the client.
    fs::create_directories(target / L"below");
    std::ofstream(target / L"below" / L"tarvendo-launcher.exe") << "launcher";

    // The target itself, reached without the link, holds the client and passes every check.
    EXPECT_EQ(judge_legacy_folder(target), legacy_folder_verdict::accepted);
    // The link found while walking the path's parts, or the handle naming target instead of link,
    // gives link_on_path.
    EXPECT_EQ(judge_legacy_folder(temp.path() / L"link"), legacy_folder_verdict::link_on_path);
    // The folder below holds the launcher rather than the client, but the link on its way is
    // refused before program files are looked for.
    EXPECT_EQ(judge_legacy_folder(temp.path() / L"link" / L"below"), legacy_folder_verdict::link_on_path);
    // The link is removed the way it was made, before temp's destructor runs at the end of the
    // scope.
    test_support::remove_file_on_host(temp.path() / L"link");
}

} // namespace
} // namespace quen::um::executables::updater
