/*
 * Builds comparison keys so that different spellings of one path compare equal. A path is
 * normalised lexically, its parent folder is replaced by the system's final path when that folder
 * can be opened, and the whole is upper-cased. key_is_below tests containment on such keys, and
 * volume_of gives a path's upper-cased volume root.
 */
#include "platform/transaction_path.hpp"

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

std::wstring without_trailing_separators(std::wstring text)
{
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) {
        text.pop_back();
    }
    return text;
}

// The folder's final path, without the "\\?\" that the system puts before it.
bool resolved_folder(const fs::path& folder, std::wstring& resolved)
{
    const unique_hfile handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        return false;
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return false;
        }
        if (length < buffer.size()) {
            resolved.assign(buffer.data(), length);
            break;
        }
        // A buffer that is too small makes the call return the size it needs, null included, so
        // the loop grows the buffer and asks again.
        buffer.resize(length + 1);
    }
    // \\?\UNC\server\share becomes \\server\share; a drive path only loses its four-character
    // prefix.
    if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        resolved = L"\\\\" + resolved.substr(8);
    } else if (resolved.rfind(L"\\\\?\\", 0) == 0) {
        resolved.erase(0, 4);
    }
    return true;
}

} // namespace

std::wstring transaction_key_of(const fs::path& path)
{
    const fs::path normal(without_trailing_separators(path.lexically_normal().make_preferred().wstring()));
    std::wstring text = normal.wstring();
    // Only the parent is resolved, so the file itself need not exist; a bare root, or a parent
    // that cannot be opened, keeps its lexical form.
    if (normal.has_filename() && normal.has_parent_path() && normal.parent_path() != normal) {
        std::wstring folder;
        if (resolved_folder(normal.parent_path(), folder)) {
            folder = without_trailing_separators(folder);
            if (folder.back() != L'\\') {
                folder += L'\\'; // a volume's root keeps its own
            }
            text = folder + normal.filename().wstring();
        }
    }
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool key_is_below(const std::wstring& key, const std::wstring& folder_key)
{
    // C:\APP\X is below C:\APP but C:\APPS\X is not; a folder key that ends in a separator, such
    // as C:\, needs no such check.
    return key.size() > folder_key.size() && key.compare(0, folder_key.size(), folder_key) == 0 &&
        (key[folder_key.size()] == L'\\' || folder_key.back() == L'\\');
}

std::wstring volume_of(const fs::path& path)
{
    std::vector<wchar_t> buffer(path.wstring().size() + MAX_PATH);
    if (!GetVolumePathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()))) {
        return {};
    }
    std::wstring volume(buffer.data());
    CharUpperBuffW(volume.data(), static_cast<DWORD>(volume.size()));
    return volume;
}

} // namespace quen::um::executables::updater
