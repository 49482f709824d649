#include "testing/test_process_job.hpp"

#include "testing/child_process.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

TARVENDO_TEST_CHILD(wait_for_ever)
{
    Sleep(INFINITE);
    return 0;
}

std::wstring variable(const wchar_t* name)
{
    std::vector<wchar_t> buffer(4096);
    const DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    return length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : std::wstring();
}

// That the job ends its members with this program is seen from outside, by
// testing/test_launcher_test.sh: Wine answers the query of a job's limits
// with none set.
TEST(TestProcessJob, HoldsThisProgramAndWhatItStarts)
{
    BOOL self_in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &self_in_job)) << GetLastError();
    EXPECT_TRUE(self_in_job);
    const auto child = test_support::start_child(L"wait_for_ever");
    BOOL in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(child.handle(), nullptr, &in_job)) << GetLastError();
    EXPECT_TRUE(in_job);
    child.terminate();
}

TEST(TestProcessJob, AProcessInAJobHoldsNoJobOfItsOwn)
{
    // This program runs in its own job already (see the test above).
    EXPECT_FALSE(test_support::test_process_job().holds_a_job());
}

// Run only by testing/test_launcher_test.sh: leaves a child that waits for
// ever, with the script's marker on its command line, and then ends or, with
// TARVENDO_LEFTOVER_HANG set, waits for ever too. The script checks that the
// child ends with this program.
TEST(TestProcessJob, DISABLED_LeavesAChildThatWaitsForEver)
{
    const std::wstring marker = variable(L"TARVENDO_LEFTOVER_MARKER");
    ASSERT_FALSE(marker.empty());
    test_support::start_child(L"wait_for_ever", marker);
    if (!variable(L"TARVENDO_LEFTOVER_HANG").empty()) {
        Sleep(INFINITE);
    }
}

} // namespace
} // namespace quen::um::executables::updater
