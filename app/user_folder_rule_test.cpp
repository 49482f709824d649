/*
 * Checks the folder rule against a Wine prefix. Each parameterized case builds its folder, either
 * below the test's own temporary folder or at fixed places under C:\, judges it with the machine's
 * real records, and expects one verdict. For an accepted folder it also checks that the returned
 * path names the same object and is in normal form. TearDown removes the fixed places after every
 * case, since several cases make the same ones. A second suite edits a copy of the records to show
 * how recorded profiles, and a missing own-profile record, change the verdict.
 */
#include "app/user_folder_rule.hpp"

#include "platform/file_identity.hpp"
#include "testing/case_name.hpp"
#include "testing/file_bytes.hpp"
#include "testing/host_link.hpp"
#include "testing/temp_folder.hpp"
#include "testing/user_shell_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

fs::path windows_folder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    // On success the returned length excludes the terminating null, so the path ends exactly at
    // the folder's text.
    const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    return fs::path(std::wstring(buffer, length));
}

// The host's own path of a folder of the prefix, so that it can be spelled
// through Wine's drive of the host's root.
fs::path through_the_host_root(const fs::path& folder)
{
    const char* prefix = std::getenv("WINEPREFIX");
    // Without WINEPREFIX the folder cannot be spelled this way, and an empty path is returned.
    if (prefix == nullptr) {
        return {};
    }
    // Example: WINEPREFIX /p/q and C:\windows give Z:\p/q\drive_c\windows, which make_preferred
    // turns into Z:\p\q\drive_c\windows.
    fs::path host = fs::path(L"Z:\\") / fs::path(prefix).relative_path() / L"drive_c" / folder.relative_path();
    return host.make_preferred();
}

// Each case makes its folder (below `temp`, the test's own, where it needs
// one) and gives the folder the setting would name.
struct judged_case : test_support::named_case {
    // Called once per run with the test's temporary folder; it may create folders, files or links
    // before it returns the path to judge.
    std::function<fs::path(const fs::path& temp)> folder;
    user_folder_verdict verdict;
    // Most cases judge with the looser reach; the installation cases set own_profile.
    user_folder_reach reach = user_folder_reach::any_other_folder;
};

// The folders the cases make outside the test's own.
class UserFolderRule : public testing::TestWithParam<judged_case> {
protected:
    void TearDown() override
    {
        // Errors are ignored because most cases make none of these folders; the temporary folder
        // itself is left to temp_.
        std::error_code ignored;
        for (const fs::path& made : {fs::path(L"C:\\ProgramData\\Tarvendo Test Vendor"),
                                     fs::path(L"C:\\users\\tarvendo-other"), fs::path(L"C:\\Tarvendo Test Data"),
                                     test_support::own_profile_folder() / L"Redirected Desktop"}) {
            fs::remove_all(made, ignored);
        }
    }

    test_support::temp_folder temp_;
};

fs::path made(const fs::path& folder)
{
    // create_directories also succeeds on a folder that already exists, so cases sharing a place
    // can each call made.
    fs::create_directories(folder);
    return folder;
}

TEST_P(UserFolderRule, JudgesWhatTheSettingNames)
{
    if (!test_support::running_under_wine()) {
        GTEST_SKIP() << "the cases are laid out as a Wine prefix has them";
    }
    const fs::path folder = GetParam().folder(temp_.path());
    // The two-argument overload, so the machine's own records are read.
    const judged_user_folder judged = judge_user_folder(folder, GetParam().reach);
    EXPECT_EQ(judged.verdict, GetParam().verdict) << folder.string() << ": " << describe(judged.verdict);
    if (GetParam().verdict == user_folder_verdict::accepted) {
        // What is used is what was opened, named as the file system names it.
        EXPECT_TRUE(same_file_system_object(judged.path, folder)) << judged.path.string();
        // Equal to its lexically normal form: no . or .. parts and no doubled separators.
        EXPECT_EQ(judged.path, fs::path(judged.path).lexically_normal());
    } else {
        // Every refusal carries an empty path.
        EXPECT_TRUE(judged.path.empty());
    }
}

const fs::path profile_folder = L"C:\\users";

INSTANTIATE_TEST_SUITE_P(
    Settings, UserFolderRule,
    testing::Values(
        judged_case{"IntoProgramData",
                    [](const fs::path&) { return made(L"C:\\ProgramData\\Tarvendo Test Vendor"); },
                    user_folder_verdict::machine_folder},
        judged_case{"ProgramDataItself", [](const fs::path&) { return fs::path(L"C:\\ProgramData"); },
                    user_folder_verdict::machine_folder},
        judged_case{"IntoTheWindowsFolder", [](const fs::path&) { return made(windows_folder() / L"Temp"); },
                    user_folder_verdict::machine_folder},
        judged_case{"IntoProgramFiles", [](const fs::path&) { return fs::path(L"C:\\Program Files\\Common Files"); },
                    user_folder_verdict::machine_folder},
        judged_case{"IntoAnotherProfile",
                    [](const fs::path&) { return made(L"C:\\users\\tarvendo-other\\AppData\\Local"); },
                    user_folder_verdict::other_users_profile},
        judged_case{"IntoThePublicProfile", [](const fs::path&) { return fs::path(L"C:\\users\\Public"); },
                    user_folder_verdict::other_users_profile},
        judged_case{"TheFolderOfAllProfiles", [](const fs::path&) { return fs::path(L"C:\\users"); },
                    user_folder_verdict::other_users_profile},
        judged_case{"ThroughAHostLinkAtTheFolder",
                    [](const fs::path& temp) {
                        // A host link at temp\Local leads into ProgramData; because the rule opens
                        // the link itself, the verdict is link_on_path and not machine_folder.
                        test_support::make_host_symbolic_link(made(L"C:\\ProgramData\\Tarvendo Test Vendor"),
                                                              temp / L"Local");
                        return temp / L"Local";
                    },
                    user_folder_verdict::link_on_path},
        judged_case{"ThroughAHostLinkOnTheWay",
                    [](const fs::path& temp) {
                        // Here only an ancestor is a link and the folder itself is a plain folder,
                        // so only the comparison of final paths can reveal it.
                        made(temp / L"elsewhere" / L"Local");
                        test_support::make_host_symbolic_link(temp / L"elsewhere", temp / L"linked");
                        return temp / L"linked" / L"Local";
                    },
                    user_folder_verdict::link_on_path},
        judged_case{"TheWindowsFolderThroughTheHostsRoot",
                    [](const fs::path&) { return through_the_host_root(windows_folder()); },
                    user_folder_verdict::link_on_path},
        judged_case{"Relative", [](const fs::path&) { return fs::path(L"AppData\\Local"); },
                    user_folder_verdict::not_absolute},
        judged_case{"DevicePathForm",
                    [](const fs::path& temp) { return fs::path(L"\\\\?\\" + made(temp / L"Local").native()); },
                    user_folder_verdict::not_absolute},
        judged_case{"Missing", [](const fs::path& temp) { return temp / L"missing"; },
                    user_folder_verdict::cannot_open},
        judged_case{"AFile",
                    [](const fs::path& temp) {
                        // An empty file exists but is no folder, so the verdict is cannot_open.
                        return test_support::write_bytes(temp / L"file", "");
                    },
                    user_folder_verdict::cannot_open},
        judged_case{"BelowTheOwnProfile",
                    [](const fs::path&) { return made(test_support::own_profile_folder() / L"Redirected Desktop"); },
                    user_folder_verdict::accepted},
        judged_case{"TheOwnLocalAppDataInOtherLetterCase",
                    [](const fs::path&) {
                        // Every letter is lowered, the drive letter included, and a trailing
                        // separator is kept; this spelling of the own Local AppData is still
                        // expected to be accepted.
                        std::wstring text = (test_support::own_profile_folder() / L"appdata\\LOCAL\\").native();
                        for (wchar_t& c : text) {
                            c = static_cast<wchar_t>(towlower(c));
                        }
                        return fs::path(text);
                    },
                    user_folder_verdict::accepted},
        judged_case{"TheTemporaryFolder", [](const fs::path& temp) { return temp; }, user_folder_verdict::accepted},
        // An installation only inside the own profile; elsewhere only the
        // machine's folders and other profiles are refused.
        judged_case{"OutsideEveryProfile", [](const fs::path&) { return made(L"C:\\Tarvendo Test Data"); },
                    user_folder_verdict::accepted},
        judged_case{"OutsideEveryProfileForAnInstallation",
                    [](const fs::path&) { return made(L"C:\\Tarvendo Test Data"); },
                    user_folder_verdict::outside_own_profile, user_folder_reach::own_profile},
        judged_case{"TheDrivesRootForAnInstallation", [](const fs::path&) { return fs::path(L"C:\\"); },
                    user_folder_verdict::outside_own_profile, user_folder_reach::own_profile},
        judged_case{"IntoProgramDataForAnInstallation",
                    [](const fs::path&) { return made(L"C:\\ProgramData\\Tarvendo Test Vendor"); },
                    user_folder_verdict::machine_folder, user_folder_reach::own_profile},
        judged_case{"IntoAnotherProfileForAnInstallation",
                    [](const fs::path&) { return made(L"C:\\users\\tarvendo-other\\AppData\\Local"); },
                    user_folder_verdict::other_users_profile, user_folder_reach::own_profile},
        judged_case{"BelowTheOwnProfileForAnInstallation",
                    [](const fs::path& temp) { return temp; }, user_folder_verdict::accepted,
                    user_folder_reach::own_profile}),
    test_support::case_name());

// Profiles outside the folder of all profiles are known by the machine's
// records of each account: a folder in one of them is another user's.
TEST(UserFolderRuleRecords, AProfileRecordedOutsideTheProfilesFolderIsAnotherUsersToo)
{
    const fs::path profiles = L"C:\\tarvendo-test-profiles";
    const fs::path elsewhere = made(profiles / L"someone" / L"Desktop");
    machine_folder_records records = read_machine_folder_records();
    // The made folder lies in no profile the machine records, so it is accepted until the copied
    // records gain that profile; only the copy changes.
    EXPECT_EQ(judge_user_folder(elsewhere, user_folder_reach::any_other_folder, records).verdict,
              user_folder_verdict::accepted);
    records.other_profiles.push_back((profiles / L"someone").native());
    EXPECT_EQ(judge_user_folder(elsewhere, user_folder_reach::any_other_folder, records).verdict,
              user_folder_verdict::other_users_profile);
    std::error_code ignored;
    // Removed before the next part, so the made folders do not outlive the test.
    fs::remove_all(profiles, ignored);

    // Without a record of the user's own profile, nothing in the folder of
    // all profiles is taken as the user's.
    const test_support::temp_folder temp;
    // With fresh records the temporary folder lies inside the own profile, so it is accepted even
    // for an installation.
    records = read_machine_folder_records();
    EXPECT_EQ(judge_user_folder(temp.path(), user_folder_reach::own_profile, records).verdict,
              user_folder_verdict::accepted);
    // A cleared own profile gives no region, so the temporary folder, still below the folder of
    // all profiles, becomes another user's.
    records.own_profile.clear();
    EXPECT_EQ(judge_user_folder(temp.path(), user_folder_reach::any_other_folder, records).verdict,
              user_folder_verdict::other_users_profile);
    // Nor anything outside it, where an installation must lie.
    const fs::path outside = made(L"C:\\tarvendo-test-outside");
    EXPECT_EQ(judge_user_folder(outside, user_folder_reach::any_other_folder, records).verdict,
              user_folder_verdict::accepted);
    // Without the own-profile record no folder can be inside the own profile, so an installation
    // is refused even where the loose reach accepts.
    EXPECT_EQ(judge_user_folder(outside, user_folder_reach::own_profile, records).verdict,
              user_folder_verdict::outside_own_profile);
    fs::remove_all(outside, ignored);
}

TEST(UserFolderRuleRecords, TheMachinesRecordsNameItsFolders)
{
    const machine_folder_records records = read_machine_folder_records();
    EXPECT_FALSE(records.own_profile.empty());
    EXPECT_FALSE(records.profiles_folder.empty());
    ASSERT_FALSE(records.machine_folders.empty());
    // The Windows folder is expected first among the machine's folders.
    EXPECT_EQ(records.machine_folders.front(), windows_folder().native());
    for (const std::wstring& folder : records.machine_folders) {
        // No % left in any entry: every record is expected with its environment variables
        // expanded.
        EXPECT_EQ(folder.find(L'%'), std::wstring::npos) << fs::path(folder).string();
    }
}

} // namespace
} // namespace quen::um::executables::updater
