#include "platform/final_path.hpp"

#include <vector>

namespace quen::um::executables::updater {

std::optional<std::wstring> final_path_of(HANDLE handle)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    std::wstring path;
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            path.assign(buffer.data(), length);
            break;
        }
        buffer.resize(length + 1);
    }
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return L"\\\\" + path.substr(8);
    }
    if (path.rfind(L"\\\\?\\", 0) == 0) {
        return path.substr(4);
    }
    return path;
}

} // namespace quen::um::executables::updater
