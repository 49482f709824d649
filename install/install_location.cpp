/*
 * Reads the current user's uninstall entry's "InstallLocation" string into a MAX_PATH buffer,
 * giving an empty string when the value is missing, too long or not a string.
 */
#include "install/install_location.hpp"

#include "app/installation_paths.hpp"

#include <windows.h>

#include <array>
#include <cwchar>

namespace quen::um::executables::updater {

std::wstring read_install_location()
{
    std::array<wchar_t, MAX_PATH> buffer{};
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, uninstall_key_path, L"InstallLocation", RRF_RT_REG_SZ, nullptr, buffer.data(),
                     &size) != ERROR_SUCCESS) {
        return {};
    }
    // Bounded by the buffer, the text ends at its first null character.
    return std::wstring(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
}

} // namespace quen::um::executables::updater
