/*
 * Builds the upper-case keys by which the staged backend compares paths, and answers two questions
 * about a path: whether Win32 path parsing keeps its name, and which volume holds it. A key is a
 * folder's path as final_path_of resolves it, ending in one separator, followed by the entry's
 * name; when the folder cannot be opened or resolved, the normalized text itself is used.
 * Upper-casing with CharUpperBuffW lets case-blind comparisons be plain string compares.
 */
#include "transaction/transaction_path.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/final_path.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

std::wstring without_trailing_separators(std::wstring text)
{
    // Stops at three characters so a drive root such as "C:\" keeps its separator; "C:\dir\\"
    // becomes "C:\dir".
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) {
        text.pop_back();
    }
    return text;
}

std::wstring upper_case(std::wstring text)
{
    // Converts in place; the length stays the same.
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

} // namespace

std::optional<std::wstring> transaction_key_prefix_of(HANDLE folder)
{
    auto path = final_path_of(folder);
    if (!path) {
        return std::nullopt;
    }
    std::wstring prefix = without_trailing_separators(std::move(*path));
    // After trimming, only a root can still end in '\'; any other folder gets one appended, so a
    // folder path ending in App gives a prefix ending in APP\.
    if (prefix.back() != L'\\') {
        prefix += L'\\'; // a volume's root keeps its own
    }
    return upper_case(std::move(prefix));
}

std::wstring transaction_key_in(const std::wstring& prefix, const fs::path& name)
{
    return prefix + upper_case(name.wstring());
}

std::wstring transaction_key_of(const fs::path& path)
{
    // Normalizing turns '/' into '\' and folds "." and ".." parts; trimming the trailing separator
    // lets a folder path have a filename.
    const fs::path normal(without_trailing_separators(path.lexically_normal().make_preferred().wstring()));
    // parent_path() != normal rules out a root; a path whose parent cannot be opened, such as a
    // folder that does not exist yet, falls through to its upper-cased text.
    if (normal.has_filename() && normal.has_parent_path() && normal.parent_path() != normal) {
        // FILE_READ_ATTRIBUTES with every sharing mode, so another handle on the folder does not
        // block this; FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
        const unique_hfile folder(CreateFileW(extended_length_path(normal.parent_path()).c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (folder) {
            if (const auto prefix = transaction_key_prefix_of(folder.get())) {
                return transaction_key_in(*prefix, normal.filename());
            }
        }
    }
    return upper_case(normal.wstring());
}

bool key_is_below(const std::wstring& key, const std::wstring& folder_key)
{
    // The key must go on past the folder key with a separator, or the folder key must end in one:
    // C:\APP\X is below C:\APP, while C:\APPX and C:\APP itself are not.
    return key.size() > folder_key.size() && key.compare(0, folder_key.size(), folder_key) == 0 &&
        (key[folder_key.size()] == L'\\' || folder_key.back() == L'\\');
}

bool win32_keeps_name(const fs::path& path)
{
    const std::wstring text = path.wstring();
    if (text.rfind(L"\\\\?\\", 0) == 0) {
        return true; // taken literally by every call
    }
    // A first call with no buffer returns the size needed, terminator included; a second result at
    // or above that size means the buffer fell short.
    const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return false;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return false;
    }
    full.resize(length);
    // Letter case is no alteration: the drive letter may come back in the
    // other case, and the file system compares names without it anyway.
    const std::wstring given = path.lexically_normal().make_preferred().wstring();
    // Compared without case; "C:\dir\name." comes back from GetFullPathNameW without its dot, so
    // it differs and the name counts as not kept.
    return CompareStringOrdinal(full.c_str(), static_cast<int>(full.size()), given.c_str(),
                                static_cast<int>(given.size()), TRUE) == CSTR_EQUAL;
}

std::wstring volume_of(const fs::path& path)
{
    const std::wstring call_path = extended_length_path(path);
    // GetVolumePathNameW needs room for the mount point; this gives the path's own length and
    // MAX_PATH more.
    std::vector<wchar_t> buffer(call_path.size() + MAX_PATH);
    if (!GetVolumePathNameW(call_path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()))) {
        return {};
    }
    // Given in the form that it was asked in: the plain one is the one compared.
    std::wstring volume = without_extended_length_prefix(buffer.data());
    // Upper case so that two spellings of one volume compare equal.
    CharUpperBuffW(volume.data(), static_cast<DWORD>(volume.size()));
    return volume;
}

} // namespace quen::um::executables::updater
