// Every wait of the start roads, the relaunch and the process starts that
// fails raises WAIT_FAILED itself as its Win32 code, so the HRESULT is
// 0xFFFFFFFF, never the thread's last error. The waits are made to fail as
// they would in the field: on a handle without the right to wait on it, which
// would otherwise report access denied (and the insufficient-privileges
// dialog), and on an event that could not be created.

#include "app/updater_context.hpp"
#include "install/instance_handshake.hpp"
#include "install/start_roads.hpp"
#include "platform/process_handles.hpp"
#include "platform/process_start.hpp"
#include "platform/result_exception.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/stand_in_control.hpp"
#include "testing/temp_folder.hpp"
#include "update/run_core.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// An event that this process may set but not wait on.
unique_handle event_without_synchronize()
{
    const unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    unique_handle limited;
    if (!event || !DuplicateHandle(GetCurrentProcess(), event.get(), GetCurrentProcess(), limited.put(),
                                   EVENT_MODIFY_STATE, FALSE, 0)) {
        ADD_FAILURE() << "no limited event: " << GetLastError();
    }
    return limited;
}

void elevated_road()
{
    updater_context context;
    context.instance_event = event_without_synchronize();
    context.elevated = true;
    run_elevated(std::move(context));
}

void confirmation_wait()
{
    const unique_handle event = event_without_synchronize();
    wait_for_confirmation(event.get(), 0x8d7fbcb95661f57d);
}

void end_of_a_started_program()
{
    // This process itself, opened without the right to wait on it.
    const process_handles started(PROCESS_INFORMATION{
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId()), nullptr, 0, 0});
    ASSERT_NE(started.process(), nullptr) << GetLastError();
    wait_for_exit_code(started, 0x8d7fbcb95661f57d, 0xbab1a456dbcad919);
}

// Another kind of object under the handshake's name: the event cannot be
// created, and the wait for the core's answer fails. The core is the
// stand-in in the current folder's "runtime", which run_core looks at first.
class in_folder {
public:
    explicit in_folder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~in_folder() { fs::current_path(previous_); }
    in_folder(const in_folder&) = delete;
    in_folder& operator=(const in_folder&) = delete;

private:
    fs::path previous_;
};

void answer_of_the_core()
{
    const test_support::temp_folder folder;
    const in_folder inside(folder.path());
    test_support::install_stand_in(folder.path() / L"runtime" / L"tarvendo-anti-cheat.exe");
    const test_support::stand_in_steps core(L"tarvendo-anti-cheat", L"exit=0");
    const unique_handle taken(CreateMutexW(nullptr, FALSE, L"TarvendoMediator"));
    ASSERT_TRUE(taken) << GetLastError();
    run_core(L"--update");
}

struct failed_wait_case : test_support::named_case {
    std::function<void()> wait;
    failure_location_id site;
    std::uint32_t hresult;
};

class FailedWait : public testing::TestWithParam<failed_wait_case> {};

TEST_P(FailedWait, RaisesTheWaitsResultAsItsCode)
{
    try {
        GetParam().wait();
        ADD_FAILURE() << "nothing was raised";
    } catch (const ResultException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), GetParam().hresult);
        EXPECT_EQ(e.GetFailureInfo().location, GetParam().site);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, FailedWait,
    testing::Values(failed_wait_case{"ElevatedRoadsTestOfTheEvent", elevated_road, 0x7d2f9a4c1e06b853, 0xFFFFFFFFu},
                    failed_wait_case{"WaitForTheElevatedInstance", confirmation_wait, 0x8d7fbcb95661f57d, 0xFFFFFFFFu},
                    failed_wait_case{"EndOfAStartedProgram", end_of_a_started_program, 0x8d7fbcb95661f57d, 0xFFFFFFFFu},
                    failed_wait_case{"AnswerOfTheCore", answer_of_the_core, 0x3ac0e9f6b1728d54, 0xFFFFFFFFu}),
    test_support::case_name());

} // namespace
} // namespace quen::um::executables::updater
