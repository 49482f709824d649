/*
 * Reads one REG_SZ registry value into a fixed MAX_PATH buffer and returns it as a string, or an
 * empty one when the read fails.
 */
#include "platform/registry_string.hpp"

#include <array>
#include <cwchar>

namespace quen::um::executables::updater {

std::wstring read_registry_string(HKEY root, const wchar_t* sub_key, const wchar_t* value_name)
{
    std::array<wchar_t, MAX_PATH> buffer{};
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(root, sub_key, value_name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    // wcsnlen stops at the first terminator but never past the buffer's end.
    return std::wstring(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
}

} // namespace quen::um::executables::updater
