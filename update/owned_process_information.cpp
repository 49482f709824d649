/*
 * Owns a PROCESS_INFORMATION record. Moves hand the record over and leave the source zeroed, while
 * put, reset and the destructor close both handles. A failed close ends the process through
 * fail_fast_last_error.
 */
#include "update/owned_process_information.hpp"

#include "platform/raise.hpp"

#include <utility>

namespace quen::um::executables::updater {
namespace {

// One site for every close of a started process's handles.
constexpr failure_location_id close_process_handle_site = 0x6f3b1d0a94c2e857;

void close_or_fail_fast(HANDLE& handle) noexcept
{
    if (handle != nullptr) {
        // The field is cleared before the close, so a later reset never closes the same value
        // twice.
        if (!CloseHandle(std::exchange(handle, nullptr))) {
            fail_fast_last_error(close_process_handle_site);
        }
    }
}

} // namespace

owned_process_information::owned_process_information(owned_process_information&& other) noexcept
    : information_(std::exchange(other.information_, PROCESS_INFORMATION{}))
{
}

owned_process_information& owned_process_information::operator=(owned_process_information&& other) noexcept
{
    // Without this check, a self-move would close its own handles and then take back the zeroed
    // record.
    if (this != &other) {
        reset();
        information_ = std::exchange(other.information_, PROCESS_INFORMATION{});
    }
    return *this;
}

owned_process_information::~owned_process_information()
{
    reset();
}

PROCESS_INFORMATION* owned_process_information::put() noexcept
{
    reset();
    return &information_;
}

void owned_process_information::reset() noexcept
{
    close_or_fail_fast(information_.hProcess);
    close_or_fail_fast(information_.hThread);
    // Also zeroes the two ids, so a reset record reads as empty.
    information_ = PROCESS_INFORMATION{};
}

} // namespace quen::um::executables::updater
