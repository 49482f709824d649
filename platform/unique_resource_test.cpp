/*
 * Tests check that the owners close on scope end and after a move, that each owner type takes its
 * own call's failure value as empty, that reset closes a registry key, and that scope_exit runs
 * only when not dismissed.
 */
#include "platform/unique_resource.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

// GetHandleInformation fails on a handle that is no longer open, which is how closing is observed.
bool is_open(HANDLE h)
{
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != FALSE;
}

TEST(UniqueHandle, ClosesOnScopeEndAndAfterAMove)
{
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        unique_handle first(raw);
        unique_handle second(std::move(first));
        // The move leaves first invalid, so only second closes raw; inside the block raw must
        // still be open.
        EXPECT_FALSE(first.is_valid());
        EXPECT_EQ(second.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueHandle, EachOwnerTakesItsOwnCallsNoHandleAsEmpty)
{
    // The file calls fail with INVALID_HANDLE_VALUE; the others with null.
    const unique_hfile missing_file(CreateFileW(L"C:\\no such folder\\no such file", GENERIC_READ, 0, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing_file.is_valid());
    EXPECT_FALSE(unique_hfile().is_valid());
    const unique_handle missing_event(OpenEventW(SYNCHRONIZE, FALSE, L"no such event of this test"));
    EXPECT_FALSE(missing_event.is_valid());
    EXPECT_FALSE(unique_handle().is_valid());
}

TEST(UniqueHkey, ClosesTheKey)
{
    unique_hkey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    const HKEY raw = key.get();
    key.reset();
    DWORD count = 0;
    // After reset ran RegCloseKey, a query through the old raw key must fail.
    EXPECT_NE(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
}

TEST(ScopeExit, RunsUnlessDismissed)
{
    int runs = 0;
    {
        scope_exit guard([&] { ++runs; });
    }
    {
        scope_exit guard([&] { ++runs; });
        guard.dismiss();
    }
    // Only the undismissed guard ran, so the count is 1.
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace quen::um::executables::updater
