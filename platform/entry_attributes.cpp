/*
 * Looks up an entry's attributes and last write time through extended_length_path, so long paths
 * work. A reparse point is followed by opening it. attributes_of_listed_entry wraps the lookup:
 * not-found codes become no value, and any other code raises.
 */
#include "platform/entry_attributes.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/unique_resource.hpp"

#include <string>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

std::uint64_t count_of(DWORD high, DWORD low) noexcept
{
    // Joins the two halves of a FILETIME: a high of 1 and a low of 2 give 4'294'967'298.
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

} // namespace

std::optional<entry_attributes> attributes_following_links(const std::filesystem::path& path)
{
    const std::wstring call_path = extended_length_path(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(call_path.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    // Without the reparse bit, the first look already describes the entry itself, so no handle is
    // opened.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return entry_attributes{data.dwFileAttributes,
                                count_of(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime)};
    }
    // The look stopped at the reparse point; the open goes through it.
    const unique_hfile target(CreateFileW(call_path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILE_BASIC_INFO basic{};
    // FILE_FLAG_BACKUP_SEMANTICS lets the open take a folder as well as a file, and the share
    // flags let it succeed while others hold the target open. A failed open leaves its last error
    // for the caller.
    if (!target || !GetFileInformationByHandleEx(target.get(), FileBasicInfo, &basic, sizeof(basic))) {
        return std::nullopt;
    }
    return entry_attributes{basic.FileAttributes, static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart)};
}

std::optional<entry_attributes> attributes_of_listed_entry(const std::filesystem::path& entry)
{
    auto found = attributes_following_links(entry);
    if (!found) {
        // The code is read at once, before any other call can overwrite it.
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            throw std::filesystem::filesystem_error("directory_entry::status", entry,
                                                    std::error_code(static_cast<int>(code), std::system_category()));
        }
    }
    return found;
}

} // namespace quen::um::executables::updater
