#include "platform/reparse_link.hpp"

#include "platform/unique_resource.hpp"

#include <string>

namespace quen::um::executables::updater {
namespace {

// A search by this name would match other entries than the one asked for.
bool has_wildcard(const std::wstring& name) noexcept
{
    return name.find_first_of(L"*?<>\"") != std::wstring::npos;
}

using unique_find = unique_resource<invalid_handle_is_empty_traits<&FindClose>>;

} // namespace

bool counts_as_link(DWORD attributes, DWORD tag, bool tag_readable) noexcept
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    return !tag_readable || tag == 0 || IsReparseTagNameSurrogate(tag);
}

bool opened_entry_is_link(HANDLE entry) noexcept
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof(tag))) {
        return true;
    }
    return counts_as_link(tag.FileAttributes, tag.ReparseTag, true);
}

bool path_is_link(const std::filesystem::path& path) noexcept
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    try {
        std::wstring name = path.native();
        while (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/')) {
            name.pop_back();
        }
        if (has_wildcard(std::filesystem::path(name).filename().native())) {
            return counts_as_link(attributes, 0, false);
        }
        WIN32_FIND_DATAW found{};
        const unique_find search(
            FindFirstFileExW(name.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
        if (!search) {
            return counts_as_link(attributes, 0, false);
        }
        // The listing's own attributes, not the earlier look: the entry may
        // have changed in between, and its tag belongs to what was listed.
        return counts_as_link(found.dwFileAttributes, found.dwReserved0, true);
    } catch (...) {
        return counts_as_link(attributes, 0, false);
    }
}

} // namespace quen::um::executables::updater
