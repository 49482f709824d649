#include "platform/known_folder.hpp"

#include "platform/unique_resource.hpp"

#include <shlobj.h>

namespace quen::um::executables::updater {

std::optional<std::wstring> get_known_folder_path(const GUID& folder_id)
{
    wchar_t* raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(folder_id, 0, nullptr, &raw);
    // The shell may hand out a buffer even on failure; it is freed either way.
    const unique_cotaskmem buffer(raw);
    if (FAILED(hr) || raw == nullptr) {
        return std::nullopt;
    }
    return std::wstring(raw);
}

} // namespace quen::um::executables::updater
