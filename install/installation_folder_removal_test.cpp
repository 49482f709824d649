/*
 * Tests remove_installation_folder against a user's programs acting between its attempts and
 * against folders its rule refuses. In the attempts test, a core file held with read sharing only
 * fails the first attempt. The first pause then releases that file, or swaps the folder or its
 * parent for a host-made link to another folder of the same shape. The test checks the outcome,
 * the log lines on "purge" and that the link's target is untouched. In the refused test, a refused
 * folder raises refused_user_folder at once, with no pause, no log line and no change to its
 * files.
 */
#include "install/installation_folder_removal.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "platform/system_message.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/file_bytes.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/host_link.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using test_support::write_bytes;

// The line that log_capture records for one failed attempt, with the error level first.
std::string failure_line(DWORD code)
{
    return "error: Failed to remove files from installation path: " + system_message(code);
}

// An installation as "Local AppData" below the profile holds it, and
// someone else's folder of the same shape, which a link may lead to.
struct installation_layout {
    // Both roots get the same two files, so a removal that went through a link would show as a
    // change in the snapshot of "Vendor".
    explicit installation_layout(const fs::path& temp)
        : parent(temp / L"Local"), folder(parent / L"Tarvendo"), others(temp / L"Vendor")
    {
        for (const fs::path& root : {folder, others / L"Tarvendo"}) {
            write_bytes(root / L"tarvendo-updater.exe", "updater");
            write_bytes(root / L"runtime" / L"tarvendo-anti-cheat.exe", "core");
        }
    }

    const fs::path parent;
    const fs::path folder;
    const fs::path others;
};

enum class between_attempts { folder_swapped, parent_swapped, held_file_released };

struct attempts_case : test_support::named_case {
    between_attempts change;
};

class InstallationFolderRemovalAttempts : public testing::TestWithParam<attempts_case> {};

// A core file held open with read sharing only fails the first attempt;
// in the pause after it, a program of the user swaps the folder or its
// parent for a link to someone else's folder (or the file is let go). What
// was judged is removed or nothing is, and the link's target keeps its files.
TEST_P(InstallationFolderRemovalAttempts, ReachOnlyTheFolderThatWasJudged)
{
    const between_attempts change = GetParam().change;
    // Only the release case can run outside Wine; the swaps need Wine's host to make the link.
    if (change != between_attempts::held_file_released && !test_support::running_under_wine()) {
        GTEST_SKIP() << "the swap is made by Wine's host";
    }
    const test_support::temp_folder temp;
    const installation_layout layout(temp.path());
    // With read sharing only, the removal's open of this file fails with ERROR_SHARING_VIOLATION,
    // which is the first expected log line.
    unique_hfile held(CreateFileW((layout.folder / L"runtime" / L"tarvendo-anti-cheat.exe").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const auto others_before = test_support::take_folder_snapshot(layout.others);
    // With the folder swapped, "Local\Tarvendo" itself becomes a link to "Vendor\Tarvendo". With
    // the parent swapped, "Local" becomes a link to "Vendor", so the derived path still reaches a
    // folder named "Tarvendo".
    const fs::path swapped = change == between_attempts::folder_swapped ? layout.folder : layout.parent;
    const fs::path aside = swapped.native() + L" aside";
    const fs::path link_target = change == between_attempts::folder_swapped ? layout.others / L"Tarvendo" : layout.others;
    const test_support::log_capture log(get_logger(purge_logger_name));

    int pauses = 0;
    // The pause runs after every failed attempt, but only the first one changes anything.
    const auto pause = [&] {
        if (++pauses != 1) {
            return;
        }
        if (change == between_attempts::held_file_released) {
            held.reset();
        } else {
            test_support::swap_for_host_link(swapped, aside, link_target);
        }
    };
    if (change == between_attempts::held_file_released) {
        remove_installation_folder(layout.folder, pause);
        EXPECT_FALSE(fs::exists(layout.folder));
        // One failed attempt, then the second one removes the folder.
        EXPECT_EQ(log.lines(), std::vector<std::string>{failure_line(ERROR_SHARING_VIOLATION)});
        return;
    }
    try {
        remove_installation_folder(layout.folder, pause);
        ADD_FAILURE() << "the removal went on through the link";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code().value(), ERROR_CANT_ACCESS_FILE) << failure.what();
        // The fifth failure is raised with the error alone and no path.
        EXPECT_TRUE(failure.path1().empty());
    }
    EXPECT_EQ(test_support::take_folder_snapshot(layout.others), others_before);
    // Four refusals follow the sharing violation, making five attempts in all; the fifth one
    // raises.
    const std::vector<std::string> refused(4, failure_line(ERROR_CANT_ACCESS_FILE));
    std::vector<std::string> expected{failure_line(ERROR_SHARING_VIOLATION)};
    expected.insert(expected.end(), refused.begin(), refused.end());
    EXPECT_EQ(log.lines(), expected);
    // The held file is released before the host takes away what stands at the swapped path.
    held.reset();
    test_support::remove_file_on_host(swapped);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, InstallationFolderRemovalAttempts,
    testing::Values(attempts_case{"TheFolderSwappedForALink", between_attempts::folder_swapped},
                    attempts_case{"ItsParentSwappedForALink", between_attempts::parent_swapped},
                    attempts_case{"TheHeldFileLetGo", between_attempts::held_file_released}),
    test_support::case_name());

struct refused_case : test_support::named_case {
    // Lays the installation out below the test's folder; gives the folder
    // that start-up would have derived.
    std::function<fs::path(const installation_layout& layout)> derived;
    // The text expected after "is refused: " in the exception's message.
    const char* reason;
    // Cases that need a host-made link are skipped outside Wine.
    bool needs_host_link = false;
};

class InstallationFolderRemovalRefused : public testing::TestWithParam<refused_case> {
protected:
    void TearDown() override
    {
        // Only the second case creates this folder, so a missing folder is not an error here.
        std::error_code ignored;
        fs::remove_all(outside_profiles, ignored);
    }

public:
    // Placed directly under the root of drive C:, outside any user's profile.
    inline static const fs::path outside_profiles = L"C:\\Tarvendo Test Outside";
};

// What the rule refuses at the uninstall raises its error at once: no
// attempt is repeated, and what stood there keeps its files.
TEST_P(InstallationFolderRemovalRefused, RaisesAtOnceAndRemovesNothing)
{
    if (GetParam().needs_host_link && !test_support::running_under_wine()) {
        GTEST_SKIP() << "the link is made by Wine's host";
    }
    const test_support::temp_folder temp;
    const installation_layout layout(temp.path());
    const fs::path derived = GetParam().derived(layout);
    const auto before = test_support::take_folder_snapshot(derived);
    // A non-empty snapshot is needed, or the unchanged check at the end would prove nothing.
    ASSERT_FALSE(before.empty());
    const test_support::log_capture log(get_logger(purge_logger_name));
    int pauses = 0;
    try {
        remove_installation_folder(derived, [&] { ++pauses; });
        ADD_FAILURE() << "a refused folder was removed";
    } catch (const refused_user_folder& refused) {
        EXPECT_EQ(refused.folder(), derived);
        EXPECT_NE(std::string(refused.what()).find(std::string("is refused: ") + GetParam().reason), std::string::npos)
            << refused.what();
    }
    // The refusal comes from judging the folder on the first open, before any attempt fails, so no
    // pause runs and nothing is logged.
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    EXPECT_EQ(test_support::take_folder_snapshot(derived), before);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstallationFolderRemovalRefused,
    testing::Values(
        refused_case{"ALinkInTheFoldersPlace",
                     [](const installation_layout& layout) {
                         const fs::path link = layout.parent / L"Linked";
                         // A symbolic link in the user's "Local" that leads to someone else's
                         // installation.
                         test_support::make_host_symbolic_link(layout.others / L"Tarvendo", link);
                         return link;
                     },
                     "a junction or symbolic link lies on its path", true},
        refused_case{"OutsideTheOwnProfile",
                     [](const installation_layout& layout) {
                         const fs::path folder = InstallationFolderRemovalRefused::outside_profiles / L"Tarvendo";
                         fs::create_directories(folder.parent_path());
                         // A full copy of the real installation, so only its location sets it
                         // apart.
                         fs::copy(layout.folder, folder, fs::copy_options::recursive);
                         return folder;
                     },
                     "it lies outside the user's own profile"}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
