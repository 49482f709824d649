#pragma once
// Raise functions: each records the failing site and throws ResultException,
// or ends the process at once (fail-fast). The check helpers below wrap the
// common "call, test, raise" so that the call and its check read as one
// expression that yields the checked value, for example
//     check_last_error(0x4a1f77488ee04518, OpenProcessToken(...));
//     const unique_hfile file = check_last_error(site, unique_hfile{CreateFileW(...)});
// A call that signals failure with INVALID_HANDLE_VALUE goes into its owner
// first: the owner converts to false for it, the raw handle would not.

#include "platform/failure_record.hpp"

#include <windows.h>

#include <cstdint>
#include <utility>

namespace quen::um::executables::updater {

[[noreturn]] void raise_last_error(failure_location_id site);
[[noreturn]] void raise_last_error_msg(failure_location_id site, const char* message);
[[noreturn]] void raise_hresult(failure_location_id site, HRESULT hr);
[[noreturn]] void raise_win32(failure_location_id site, std::uint32_t code);
[[noreturn]] void raise_ntstatus(failure_location_id site, std::int32_t status);
// The fail-fast exits end the process without unwinding, dialog or log entry,
// through the platform's fail-fast exception 0xC0000409 ("fatal application
// exit", with the HRESULT and the caller's address for crash reports).
[[noreturn]] void fail_fast_last_error(failure_location_id site) noexcept;
// The site of a failed HRESULT fail-fast is fixed inside the function.
[[noreturn]] void fail_fast_hresult(HRESULT hr) noexcept;

// A value that converts to false (FALSE, a null pointer, an empty owner)
// raises the thread's last error at the site; anything else is handed back.
// Nothing runs between the checked call and GetLastError, so the error read
// is the call's own.
template <typename Value>
[[gnu::always_inline]] inline decltype(auto) check_last_error(failure_location_id site, Value&& value)
{
    if (!value) {
        raise_last_error(site);
    }
    return std::forward<Value>(value);
}

// The same for the sites whose record carries a message of its own.
template <typename Value>
[[gnu::always_inline]] inline decltype(auto) check_last_error_msg(failure_location_id site, const char* message,
                                                                   Value&& value)
{
    if (!value) {
        raise_last_error_msg(site, message);
    }
    return std::forward<Value>(value);
}

// A failed HRESULT raises; a success (S_OK, S_FALSE, ...) is handed back,
// because some callers tell those apart.
[[gnu::always_inline]] inline HRESULT check_hresult(failure_location_id site, HRESULT hr)
{
    if (FAILED(hr)) {
        raise_hresult(site, hr);
    }
    return hr;
}

// For the calls that return their Win32 error code (registry, services).
[[gnu::always_inline]] inline void check_win32(failure_location_id site, std::uint32_t code)
{
    if (code != ERROR_SUCCESS) {
        raise_win32(site, code);
    }
}

// A wait's result that its caller does not go on from is raised as a Win32
// code that is the result itself: WAIT_FAILED (0xFFFFFFFF) is not positive and
// stays 0xFFFFFFFF as the HRESULT, WAIT_TIMEOUT gives 0x80070102 and
// WAIT_ABANDONED 0x80070080.
[[noreturn, gnu::always_inline]] inline void raise_wait_result(failure_location_id site, DWORD waited)
{
    raise_win32(site, waited);
}

// Process-wide failure counters, one per kind; kept for diagnostics only.
std::uint32_t failure_count(failure_kind kind) noexcept;

} // namespace quen::um::executables::updater
