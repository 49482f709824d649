#include "install/start_roads.hpp"

#include "branding/product_names.hpp"
#include "testing/install/machine_key_test_support.hpp"
#include "testing/install/relaunch_test_support.hpp"
#include "platform/com_owners.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/count_of.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using test_support::count_of;

constexpr const wchar_t* runas_confirms_variable = L"TARVENDO_TEST_RUNAS_CONFIRMS";

bool is_signalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

TEST(ElevatedStart, EventAlreadySetDoesNothing)
{
    const test_support::temp_folder working;
    updater_context context;
    context.installation_path = working.path() / L"install";
    context.instance_event.reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    const HANDLE event = context.instance_event.get();
    unique_handle kept;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), kept.put(), 0, FALSE,
                                DUPLICATE_SAME_ACCESS));

    run_elevated(std::move(context));

    EXPECT_FALSE(fs::exists(working.path() / L"install"));
    EXPECT_TRUE(is_signalled(kept.get()));
}

TEST(ElevatedStart, FileAtTheInstallationPathFailsAfterTheEventIsSet)
{
    const test_support::temp_folder working;
    const fs::path installation = working.path() / L"install";
    std::ofstream(installation) << "not a folder";
    updater_context context;
    context.installation_path = installation;
    context.instance_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    unique_handle kept;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), context.instance_event.get(), GetCurrentProcess(), kept.put(), 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    try {
        run_elevated(std::move(context));
        FAIL() << "no failure raised";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
        EXPECT_EQ(e.path1(), installation);
    }
    // The asker was released before the set-up began.
    EXPECT_TRUE(is_signalled(kept.get()));
    EXPECT_TRUE(fs::is_regular_file(installation));
}

// The process-wide COM state that start-up leaves for the roads.
struct start_up_com {
    com_apartment apartment{COINIT_MULTITHREADED};
    start_up_com()
    {
        CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE,
                             nullptr, EOAC_NONE, nullptr);
    }
};

// Start-up's record for a child that runs a road: its own temporary folder
// and installation folder, the real "Global\TarvendoUpdater".
updater_context child_context(const fs::path& working)
{
    use_child_temp(working);
    updater_context context;
    context.command_line = read_variable(road_command_line_variable);
    context.installation_path = working / L"install";
    context.instance_event.reset(CreateEventW(nullptr, TRUE, FALSE, instance_event_name));
    context.instance_state = GetLastError() == ERROR_ALREADY_EXISTS ? instance_existed : instance_created;
    return context;
}

int run_road_in_child(const fs::path& working, void (*road)(updater_context))
{
    const start_up_com com;
    try {
        road(child_context(working));
        return 0;
    } catch (const std::exception& e) {
        write_text(working / L"error.txt", std::wstring(e.what(), e.what() + std::char_traits<char>::length(e.what())));
        return 2;
    }
}

TARVENDO_TEST_CHILD(elevated_start)
{
    return run_road_in_child(child_argument, run_elevated);
}

TARVENDO_TEST_CHILD(unelevated_start)
{
    return run_road_in_child(child_argument, run_unelevated);
}

// A copy that confirms its start the way the copy's elevated road does,
// after recording how it was started.
TARVENDO_TEST_CHILD(confirming_copy)
{
    const unique_handle event(OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, instance_event_name));
    if (!event) {
        return 3;
    }
    std::vector<wchar_t> current(MAX_PATH * 4);
    GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    write_text(fs::path(child_argument) / L"copy.txt",
               std::wstring(GetCommandLineW()) + L"\n" + current.data() + L"\n" +
                   test_support::this_executable_path() + L"\n" + (is_signalled(event.get()) ? L"set" : L"reset"));
    return SetEvent(event.get()) ? 0 : 4;
}

// What "runas" starts: this program with the road's command line as its
// parameters. It records that and its elevation, and confirms when told.
TARVENDO_TEST_CHILD(runas_target)
{
    unique_handle token;
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put());
    GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &returned);
    write_text(fs::path(child_argument) / L"runas.txt",
               std::wstring(GetCommandLineW()) + L"\n" + std::to_wstring(elevation.TokenIsElevated));
    if (read_variable(runas_confirms_variable) == L"1") {
        const unique_handle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, instance_event_name));
        return event && SetEvent(event.get()) ? 0 : 4;
    }
    return 0;
}

TEST(UnelevatedStart, AnotherInstanceRunningAsksForNothing)
{
    const test_support::temp_folder working;
    // Held here, the event exists before the child opens it.
    const unique_handle first(CreateEventW(nullptr, TRUE, FALSE, instance_event_name));
    ASSERT_EQ(GetLastError(), 0u) << "another test holds the event";
    const scoped_variable command_line(road_command_line_variable,
                                       L"--tarvendo-test-child=runas_target " + in_quotes(working.path()));

    EXPECT_EQ(start_child_with_linked_token(L"unelevated_start", working.path().native()).wait(), 0u);

    EXPECT_EQ(read_log(working.path()), "");
    EXPECT_FALSE(fs::exists(working.path() / L"runas.txt"));
    EXPECT_FALSE(is_signalled(first.get()));
}

class UnelevatedStart : public testing::TestWithParam<bool> {};

// Wine's Task Scheduler runs no task, so the road always falls back to
// "runas", which Wine grants without a prompt and without elevation.
TEST_P(UnelevatedStart, FailedTaskFallsBackToRunasAndWaitsForTheConfirmation)
{
    const bool confirms = GetParam();
    const test_support::temp_folder working;
    const std::wstring passed = L"--tarvendo-test-child=runas_target " + in_quotes(working.path()) + L" -u tarvendo://a";
    const scoped_variable command_line(road_command_line_variable, passed);
    const scoped_variable confirm(runas_confirms_variable, confirms ? L"1" : L"0");

    EXPECT_EQ(start_child_with_linked_token(L"unelevated_start", working.path().native()).wait(), 0u)
        << read_text(working.path() / L"error.txt");

    const std::string log = read_log(working.path());
    EXPECT_EQ(count_of(log, "[updater-executable] warning: Failed to elevate using task: "), 1u) << log;
    EXPECT_EQ(count_of(log, "[updater-executable] error: Updater event timed out - assuming proper start\r\n"),
              confirms ? 0u : 1u)
        << log;

    const std::wstring record = read_text(working.path() / L"runas.txt");
    const std::wstring image = test_support::this_executable_path();
    // The program's own image with the command line as its parameters; how
    // Wine joins the two is its own, so only the parts are compared.
    EXPECT_NE(record.find(image), std::wstring::npos) << record;
    EXPECT_NE(record.find(passed + L"\n"), std::wstring::npos) << record;
    EXPECT_EQ(record.substr(record.rfind(L'\n') + 1), L"0") << record;
}

INSTANTIATE_TEST_SUITE_P(Runas, UnelevatedStart, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("InstanceConfirms") : std::string("NobodyConfirms");
                         });

struct elevated_road_case : test_support::named_case {
    const wchar_t* further_arguments;
    const wchar_t* switch_in_front;
};

class ElevatedRoad : public testing::TestWithParam<elevated_road_case> {};

// The handshake with real processes: this test stands for the non-elevated
// instance that created the event; the child is the elevated instance, and
// its copy in the relaunch folder confirms in turn.
TEST_P(ElevatedRoad, ConfirmsSetsUpAndHandsTheWorkToItsCopy)
{
    const test_support::temp_folder working;
    const unique_handle asker(CreateEventW(nullptr, TRUE, FALSE, instance_event_name));
    ASSERT_EQ(GetLastError(), 0u) << "another test holds the event";
    const std::wstring passed =
        L"--tarvendo-test-child=confirming_copy " + in_quotes(working.path()) + GetParam().further_arguments;
    const scoped_variable command_line(road_command_line_variable, passed);

    const auto elevated = test_support::start_child(L"elevated_start", working.path().native());
    EXPECT_EQ(WaitForSingleObject(asker.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(elevated.wait(), 0u) << read_text(working.path() / L"error.txt");

    EXPECT_TRUE(fs::is_directory(working.path() / L"install"));
    const fs::path copy = expected_copy_path(working.path());
    const std::wstring record = read_text(working.path() / L"copy.txt");
    EXPECT_EQ(record, in_quotes(copy) + L" " + GetParam().switch_in_front + passed + L"\n" +
                          copy.parent_path().native() + L"\n" + copy.native() + L"\n" + L"reset");
    EXPECT_TRUE(is_signalled(asker.get()));
    const std::string log = read_log(working.path());
    EXPECT_EQ(count_of(log, "timed out"), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ElevatedRoad,
    testing::Values(elevated_road_case{"Update", L" -x", L""},
                    elevated_road_case{"Uninstall", L" --uninstall", L"--uninstall "},
                    elevated_road_case{"SwitchInsideTheUrlValueUpdates", L" -u tarvendo://x--uninstall", L""}),
    test_support::case_name());

// The product's key on the machine takes no lasting key below it, so the
// record of the secured folder cannot be written: the set-up goes on to the
// copy all the same, and the log says that the next start secures the folder
// again.
TEST(ElevatedRoadUnrecorded, SetUpGoesOnToTheCopyWithAWarning)
{
    const test_support::volatile_machine_key refusing(machine_product_key_path);
    const test_support::temp_folder working;
    const unique_handle asker(CreateEventW(nullptr, TRUE, FALSE, instance_event_name));
    ASSERT_EQ(GetLastError(), 0u) << "another test holds the event";
    const scoped_variable command_line(road_command_line_variable,
                                       L"--tarvendo-test-child=confirming_copy " + in_quotes(working.path()) + L" -x");

    const auto elevated = test_support::start_child(L"elevated_start", working.path().native());
    EXPECT_EQ(WaitForSingleObject(asker.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(elevated.wait(), 0u) << read_text(working.path() / L"error.txt");

    EXPECT_FALSE(read_text(working.path() / L"copy.txt").empty()) << "the copy was not started";
    const std::string log = read_log(working.path());
    EXPECT_EQ(count_of(log, "The secured installation folder is not recorded; the next start secures it again: "), 1u)
        << log;
}

} // namespace
} // namespace quen::um::executables::updater
