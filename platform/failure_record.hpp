#pragma once
// The record that every raise fills: which site failed, with which code, and
// on which thread. Our own layer in place of the failure information of the
// Windows Implementation Libraries.

#include <windows.h>

#include <cstdint>

namespace quen::um::executables::updater {

// A 64-bit constant unique to one raising source location. It travels in the
// record's source-file slot and is printed in decimal in the failure text.
using failure_location_id = std::uint64_t;

enum class failure_kind { exception, fail_fast, log };

enum failure_flags : std::uint32_t {
    failure_flag_none = 0,
    failure_flag_from_ntstatus = 1,
};

struct failure_record {
    failure_kind kind = failure_kind::exception;
    std::uint32_t flags = failure_flag_none;
    HRESULT hr = S_OK;
    LONG status = 0; // NTSTATUS
    std::uint32_t failure_number = 0;
    std::uint32_t thread_id = 0;
    failure_location_id location = 0;
    std::uint32_t line = 0;
    const void* caller_return_address = nullptr;
    const void* return_address = nullptr;
    const char* message = nullptr; // fixed text of the "with a message" raise; not part of the failure text
};

} // namespace quen::um::executables::updater
