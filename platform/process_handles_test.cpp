/*
 * Tests which handles each operation of process_handles closes, seen through is_open before and
 * after a move, assignment, put and release.
 */
#include "platform/process_handles.hpp"
#include "platform/unique_resource.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace quen::um::executables::updater {
namespace {

bool is_open(HANDLE h)
{
    // GetHandleInformation fails on a handle value that is not open, which tells a closed handle
    // from an open one.
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != FALSE;
}

// The owner does not care what its handles are; two events stand in for a
// process and its thread, so a test can see which of them are closed.
PROCESS_INFORMATION two_events(DWORD process_id, DWORD thread_id)
{
    return PROCESS_INFORMATION{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr),
                               process_id, thread_id};
}

TEST(ProcessHandles, ClosesBothHandlesOnceAfterAMove)
{
    const PROCESS_INFORMATION raw = two_events(11, 12);
    ASSERT_NE(raw.hProcess, nullptr);
    ASSERT_NE(raw.hThread, nullptr);
    {
        process_handles first(raw);
        process_handles second(std::move(first));
        // The move leaves the source zeroed: its handles and identifiers read as empty.
        EXPECT_EQ(first.process(), nullptr);
        EXPECT_EQ(first.thread(), nullptr);
        EXPECT_EQ(first.process_id(), 0u);
        EXPECT_FALSE(first);
        EXPECT_EQ(second.process(), raw.hProcess);
        EXPECT_EQ(second.thread(), raw.hThread);
        EXPECT_EQ(second.process_id(), 11u);
        EXPECT_EQ(second.thread_id(), 12u);
        EXPECT_TRUE(second);
        // The moved-from owner ends first and must close nothing.
        first = process_handles();
        EXPECT_TRUE(is_open(raw.hProcess));
        EXPECT_TRUE(is_open(raw.hThread));
    }
    // Leaving the scope ends `second`, which closes both handles once.
    EXPECT_FALSE(is_open(raw.hProcess));
    EXPECT_FALSE(is_open(raw.hThread));
}

TEST(ProcessHandles, AssignmentAndPutCloseWhatWasHeld)
{
    const PROCESS_INFORMATION replaced = two_events(1, 2);
    const PROCESS_INFORMATION kept = two_events(3, 4);
    process_handles owner(replaced);
    // Move assignment closes the replaced pair before taking the kept one.
    owner = process_handles(kept);
    EXPECT_FALSE(is_open(replaced.hProcess));
    EXPECT_FALSE(is_open(replaced.hThread));
    EXPECT_EQ(owner.process_id(), 3u);

    // put closes the kept pair and hands out a record whose every field is zero, ready for a start
    // call to fill.
    PROCESS_INFORMATION* slot = owner.put();
    EXPECT_FALSE(is_open(kept.hProcess));
    EXPECT_FALSE(is_open(kept.hThread));
    EXPECT_EQ(slot->hProcess, nullptr);
    EXPECT_EQ(slot->hThread, nullptr);
    EXPECT_EQ(slot->dwProcessId, 0u);
    EXPECT_EQ(slot->dwThreadId, 0u);
}

TEST(ProcessHandles, ReleaseGivesUpTheRecordWithoutClosing)
{
    const PROCESS_INFORMATION raw = two_events(5, 6);
    PROCESS_INFORMATION given_up{};
    {
        process_handles owner(raw);
        given_up = owner.release();
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(given_up.hProcess, raw.hProcess);
    EXPECT_EQ(given_up.dwThreadId, 6u);
    // The owner's end after release closed nothing. The two unique_handle owners below close both
    // events when the test ends.
    EXPECT_TRUE(is_open(raw.hProcess));
    EXPECT_TRUE(is_open(raw.hThread));
    const unique_handle process(given_up.hProcess);
    const unique_handle thread(given_up.hThread);
}

} // namespace
} // namespace quen::um::executables::updater
