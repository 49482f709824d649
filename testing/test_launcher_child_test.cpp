// A test program's leftovers, for testing/test_launcher_test.sh.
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

// Run only by testing/test_launcher_test.sh: leaves a child that waits for
// ever, with the script's marker on its command line, and then ends or, with
// TARVENDO_LEFTOVER_HANG set, waits for ever too. The script checks that the
// launcher ends the child with the test.
TEST(TestLauncherChild, DISABLED_LeavesAChildThatWaitsForEver)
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
