#pragma once
// Raise functions: each records the failing site and throws ResultException,
// or ends the process at once (fail-fast). The call and its check read as one
// line at the call site, for example
//     if (!OpenProcessToken(...)) raise_last_error(0x4a1f77488ee04518);

#include "platform/failure_record.hpp"

#include <windows.h>

#include <cstdint>

namespace quen::um::executables::updater {

[[noreturn]] void raise_last_error(failure_location_id site);
[[noreturn]] void raise_last_error_msg(failure_location_id site, const char* message);
[[noreturn]] void raise_hresult(failure_location_id site, HRESULT hr);
[[noreturn]] void raise_win32(failure_location_id site, std::uint32_t code);
[[noreturn]] void raise_ntstatus(failure_location_id site, std::int32_t status);
// The fail-fast roads end the process without unwinding, dialog or log entry,
// through the platform's fail-fast exception 0xC0000409 ("fatal application
// exit", with the HRESULT and the caller's address for crash reports).
[[noreturn]] void fail_fast_last_error(failure_location_id site) noexcept;
// The site of a failed HRESULT fail-fast is fixed inside the function.
[[noreturn]] void fail_fast_hresult(HRESULT hr) noexcept;

// Process-wide failure counters, one per kind; kept for diagnostics only.
std::uint32_t failure_count(failure_kind kind) noexcept;

} // namespace quen::um::executables::updater
