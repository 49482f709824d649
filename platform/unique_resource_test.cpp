#include "platform/unique_resource.hpp"

#include <gtest/gtest.h>

namespace quen::um::executables::updater {
namespace {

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
        EXPECT_FALSE(first.is_valid());
        EXPECT_EQ(second.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueHandle, TreatsBothNoHandleValuesAsEmpty)
{
    unique_handle invalid(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(invalid.is_valid());
    unique_handle null;
    EXPECT_FALSE(null.is_valid());
}

TEST(UniqueHkey, ClosesTheKey)
{
    unique_hkey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    const HKEY raw = key.get();
    key.reset();
    DWORD count = 0;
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
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace quen::um::executables::updater
