#pragma once

#include <windows.h>

#include <cstdint>

namespace quen::um::executables::updater {

// A Win32 code c maps to itself when 0 or negative, else into FACILITY_WIN32.
constexpr HRESULT hresult_from_win32(std::uint32_t code) noexcept
{
    const auto as_signed = static_cast<std::int32_t>(code);
    if (as_signed <= 0) {
        return as_signed;
    }
    return static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

constexpr HRESULT hresult_from_ntstatus(std::int32_t status) noexcept
{
    if (status >= 0) {
        return 0;
    }
    if (static_cast<std::uint32_t>(status) == 0xC0000017u) { // STATUS_NO_MEMORY
        return static_cast<HRESULT>(0x8007000Eu);            // E_OUTOFMEMORY
    }
    return static_cast<HRESULT>(static_cast<std::uint32_t>(status) | 0x10000000u);
}

} // namespace quen::um::executables::updater
