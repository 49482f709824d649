/*
 * Closes a started process's handles in one place and ends the process when a close fails. Moves
 * hand over the whole record and leave the source zeroed, so each handle has exactly one closer.
 */
#include "platform/process_handles.hpp"

#include "platform/raise.hpp"

#include <utility>

namespace quen::um::executables::updater {
namespace {

// One site for every close of a started process's handles.
void close_or_fail_fast(HANDLE& handle) noexcept
{
    // The slot is zeroed before the close is tried, so the record never keeps a handle value that
    // was already closed.
    if (handle != nullptr && !CloseHandle(std::exchange(handle, nullptr))) {
        fail_fast_last_error(0x6f3b1d0a94c2e857);
    }
}

} // namespace

process_handles::process_handles(process_handles&& other) noexcept : information_(other.release()) {}

process_handles& process_handles::operator=(process_handles&& other) noexcept
{
    // Without this check, self-assignment would close the handles and then take back an empty
    // record.
    if (this != &other) {
        reset();
        information_ = other.release();
    }
    return *this;
}

process_handles::~process_handles()
{
    reset();
}

PROCESS_INFORMATION* process_handles::put() noexcept
{
    reset();
    return &information_;
}

void process_handles::reset() noexcept
{
    close_or_fail_fast(information_.hProcess);
    close_or_fail_fast(information_.hThread);
    information_ = PROCESS_INFORMATION{};
}

PROCESS_INFORMATION process_handles::release() noexcept
{
    return std::exchange(information_, PROCESS_INFORMATION{});
}

} // namespace quen::um::executables::updater
