/*
 * Checks which core image run_core starts, the command line it builds, the exit code it passes
 * back and what it does on a timeout. Test images are placed at candidate locations with
 * install_stand_in. stand_in_steps gives them, under core_stem, a list of steps: a record file, a
 * signal, a delay and an exit code. Each started image writes a record with its current folder,
 * command line and pid. The fixture moves the process into a fresh temporary folder and removes
 * any installed core before and after each case. That way every case decides exactly which images
 * exist.
 */
#include "update/run_core.hpp"
#include "testing/update/log_count_test_support.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "platform/unique_resource.hpp"
#include "platform/text_encoding.hpp"
#include "testing/case_name.hpp"
#include "testing/stand_in_control.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>


namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using test_support::count_in_log;

constexpr wchar_t core_name[] = L"tarvendo-anti-cheat.exe";
constexpr wchar_t core_stem[] = L"tarvendo-anti-cheat";

// lexically_normal removes "." and ".." parts, and appending an empty part adds a trailing
// separator. Together they let a folder reported with or without a final slash compare equal.
fs::path normalised_folder(const std::string& utf8_folder)
{
    return fs::path(utf8_folder).lexically_normal() / L"";
}

// The process runs in a folder of the test's own, and the installation's
// "runtime" folder is the real one of the prefix (the tests that use it hold
// the installation lock).
class RunCore : public testing::Test {
protected:
    void SetUp() override
    {
        // The old folder is saved for TearDown, which moves back out of the temporary folder
        // before it is deleted. The current folder matters because run_core searches from it.
        previous_folder_ = fs::current_path();
        fs::current_path(temp_.path());
        // The installed core sits in the real installation's "runtime" folder. It is removed so an
        // image left by another case cannot be started.
        const auto installation = get_target_installation_path();
        ASSERT_TRUE(installation);
        installed_core_ = *installation / L"runtime" / core_name;
        remove_installed_core();
    }
    void TearDown() override
    {
        fs::current_path(previous_folder_);
        remove_installed_core();
    }
    void remove_installed_core()
    {
        std::error_code ignored;
        fs::remove(installed_core_, ignored);
    }

    // The record path always comes first, joined to the other steps by ';', for example
    // "record=<temp>\record.txt;exit=0".
    std::wstring steps(const std::wstring& more) const { return L"record=" + record_.native() + L";" + more; }

    test_support::temp_folder temp_;
    fs::path previous_folder_;
    fs::path installed_core_;
    // These members are built in declaration order after temp_, so temp_'s folder already exists
    // when their paths are formed. Moving them above temp_ would break that.
    fs::path record_ = temp_.path() / L"record.txt";
    fs::path runtime_core_ = temp_.path() / L"runtime" / core_name;
    fs::path folder_core_ = temp_.path() / core_name;
};

enum class place { runtime_folder, current_folder, installation };

// present lists the places that hold an image. started is the place expected to run, or none when
// nothing should start.
struct search_case : test_support::named_case {
    std::vector<place> present;
    std::optional<place> started;
    core_search search = core_search::current_folder_first;
};

class RunCoreSearch : public RunCore, public testing::WithParamInterface<search_case> {};

TEST_P(RunCoreSearch, StartsTheFirstImageThatExists)
{
    const auto path_of = [&](place where) {
        switch (where) {
        case place::runtime_folder:
            return runtime_core_;
        case place::current_folder:
            return folder_core_;
        case place::installation:
            break;
        }
        return installed_core_;
    };
    for (const place where : GetParam().present) {
        test_support::install_stand_in(path_of(where));
    }
    const test_support::stand_in_steps core(core_stem, steps(L"exit=0"));
    // Warnings already in the log are counted first, so only new lines are compared afterwards.
    const std::size_t warnings = count_in_log("Core stuck");

    const std::optional<std::uint32_t> result = run_core(L"--update", GetParam().search);

    const auto records = test_support::read_stand_in_records(record_);
    // When no image is found, nothing starts: there is no record and no new warning.
    if (!GetParam().started) {
        EXPECT_FALSE(result);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(count_in_log("Core stuck"), warnings);
        return;
    }
    EXPECT_EQ(result, std::optional<std::uint32_t>(0));
    ASSERT_EQ(records.size(), 1u);
    const fs::path image = path_of(*GetParam().started);
    // The core runs in its image's folder.
    EXPECT_EQ(normalised_folder(records[0].at("current_folder")), image.parent_path().lexically_normal() / L"");
    // The image path is quoted, followed by --protected and then the caller's arguments.
    EXPECT_EQ(records[0].at("command_line"),
              to_utf8(L"\"" + image.native() + L"\" --protected --update"));
}

// In the last case images exist only in the current folder, yet installation_only finds nothing,
// so nothing starts.
INSTANTIATE_TEST_SUITE_P(
    Places, RunCoreSearch,
    testing::Values(
        search_case{"RuntimeFolderFirst", {place::runtime_folder, place::current_folder, place::installation},
                    place::runtime_folder},
        search_case{"CurrentFolderBeforeInstallation", {place::current_folder, place::installation},
                    place::current_folder},
        search_case{"InstallationLast", {place::installation}, place::installation},
        search_case{"NoneAnywhere", {}, std::nullopt},
        // Elevated: whatever the current folder holds is never started.
        search_case{"InstallationOnlyPassesOverTheCurrentFolder",
                    {place::runtime_folder, place::current_folder, place::installation},
                    place::installation,
                    core_search::installation_only},
        search_case{"InstallationOnlyWithoutAnInstalledCore",
                    {place::runtime_folder, place::current_folder},
                    std::nullopt,
                    core_search::installation_only}),
    test_support::case_name());

TEST_F(RunCore, EmptyArgumentsLeaveATrailingBlank)
{
    test_support::install_stand_in(runtime_core_);
    const test_support::stand_in_steps core(core_stem, steps(L"exit=0"));
    // The format always puts a blank between --protected and the arguments, so empty arguments
    // leave the line ending in "--protected ".
    EXPECT_EQ(run_core(L""), std::optional<std::uint32_t>(0));
    const auto records = test_support::read_stand_in_records(record_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("command_line"), to_utf8(L"\"" + runtime_core_.native() + L"\" --protected "));
}

struct answer_case : test_support::named_case {
    std::wstring steps;
    std::uint32_t exit_code;
};

class RunCoreAnswer : public RunCore, public testing::WithParamInterface<answer_case> {};

// After the handshake the exit code is only known once the core has ended,
// so getting it back shows that run_core waited for the end.
TEST_P(RunCoreAnswer, GivesTheExitCode)
{
    test_support::install_stand_in(runtime_core_);
    const test_support::stand_in_steps core(core_stem, steps(GetParam().steps));
    EXPECT_EQ(run_core(L"--args -u tarvendo://x"), std::optional<std::uint32_t>(GetParam().exit_code));
    EXPECT_EQ(test_support::read_stand_in_records(record_).size(), 1u);
}

// Only the first case signals; its 6000 ms of further running exceeds the 5000 ms handshake limit.
// -1073741275 read as an unsigned 32-bit code is 4294967296 - 1073741275 = 3221226021, which is
// 0xC0000225.
INSTANTIATE_TEST_SUITE_P(
    Answers, RunCoreAnswer,
    testing::Values(answer_case{"SignalThenRunSixSecondsMore", L"signal=TarvendoMediator;after_ms=6000;exit=7", 7},
                    answer_case{"EndWithZeroBeforeSignalling", L"exit=0", 0},
                    answer_case{"EndWithNotFoundBeforeSignalling", L"exit=-1073741275", 0xC0000225u}),
    test_support::case_name());

TEST_F(RunCore, NoAnswerInTimeLogsOneWarningAndLeavesTheCoreRunning)
{
    test_support::install_stand_in(runtime_core_);
    // The 30000 ms delay with no signal is far beyond the 5000 ms limit, so run_core has to give
    // up waiting.
    const test_support::stand_in_steps core(core_stem, steps(L"after_ms=30000;exit=0"));
    const std::size_t warnings = count_in_log("[updater-executable] warning: Core stuck - commencing update forcefully");

    EXPECT_FALSE(run_core(L"--update"));

    EXPECT_EQ(count_in_log("[updater-executable] warning: Core stuck - commencing update forcefully"), warnings + 1);
    const auto records = test_support::read_stand_in_records(record_);
    ASSERT_EQ(records.size(), 1u);
    // The process is opened by its recorded pid: SYNCHRONIZE allows the wait, and
    // PROCESS_TERMINATE allows the cleanup.
    const unique_handle still_there(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                                static_cast<DWORD>(std::stoul(records[0].at("pid")))));
    ASSERT_TRUE(still_there);
    // A zero-timeout wait returns WAIT_TIMEOUT only while the process is still running.
    EXPECT_EQ(WaitForSingleObject(still_there.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The core is ended here so it does not outlive the test, with up to 5000 ms allowed for it to
    // go.
    TerminateProcess(still_there.get(), 0);
    WaitForSingleObject(still_there.get(), 5000);
}

} // namespace
} // namespace quen::um::executables::updater
