#include "install/own_image_path.hpp"

#include "platform/raise.hpp"

#include <windows.h>

namespace quen::um::executables::updater {

std::filesystem::path own_image_path(failure_location_id site)
{
    wchar_t buffer[MAX_PATH]{};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A cut path fills the whole buffer, so a length of 260 is never a whole path.
    if (length == 0 || length >= MAX_PATH) {
        raise_last_error(site);
    }
    return std::filesystem::path(std::wstring(buffer, length));
}

} // namespace quen::um::executables::updater
