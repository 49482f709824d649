#include "platform/final_path.hpp"

#include "platform/unique_resource.hpp"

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

bool handle_names_path(HANDLE handle, const std::filesystem::path& path)
{
    const unique_hfile folder(CreateFileW(path.parent_path().c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) {
        return false;
    }
    const auto folder_path = final_path_of(folder.get());
    const auto own_path = final_path_of(handle);
    if (!folder_path || !own_path) {
        return false;
    }
    const std::wstring expected = (std::filesystem::path(*folder_path) / path.filename()).native();
    return CompareStringOrdinal(expected.data(), static_cast<int>(expected.size()), own_path->data(),
                                static_cast<int>(own_path->size()), TRUE) == CSTR_EQUAL;
}

} // namespace quen::um::executables::updater
