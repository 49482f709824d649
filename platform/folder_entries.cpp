/*
 * Lists a folder's immediate entries through a handle instead of a path search, so folders deeper
 * than MAX_PATH still list. for_each_folder_entry opens the folder by path, checks that it is a
 * folder, takes the whole listing from list_folder, and then visits each entry. Failures are
 * raised as filesystem_error under the operation names of the standard directory iterator.
 * for_each_name_in_open_folder reads the directory records straight from the caller's handle, one
 * 16 KiB batch at a time.
 */
#include "platform/folder_entries.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/folder_listing.hpp"
#include "platform/unique_resource.hpp"

#include <cstddef>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void raise_listing(const char* what, const fs::path& folder, DWORD code)
{
    // The Win32 code goes into system_category, so callers compare it against the system's own
    // error values.
    throw fs::filesystem_error(what, folder, std::error_code(static_cast<int>(code), std::system_category()));
}

} // namespace

void for_each_folder_entry(const fs::path& folder, const std::function<void(const fs::path&)>& visit)
{
    // Listed through a handle of the folder: the runtime library's iterator
    // searches by a path of at most MAX_PATH characters, so an installation
    // folder deeper than that would not list at all.
    const unique_hfile handle(CreateFileW(extended_length_path(folder).c_str(),
                                          FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        raise_listing("directory_iterator::directory_iterator", folder, GetLastError());
    }
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof(basic))) {
        raise_listing("directory_iterator::directory_iterator", folder, GetLastError());
    }
    // A file at the path raises ERROR_DIRECTORY here instead of failing later inside the listing.
    if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        raise_listing("directory_iterator::directory_iterator", folder, ERROR_DIRECTORY);
    }
    // The whole listing is taken before any visit, so a visitor that changes the folder does not
    // change the walk.
    const auto entries = list_folder(handle.get());
    if (!entries) {
        raise_listing("directory_iterator::operator++", folder, GetLastError());
    }
    for (const listed_entry& entry : *entries) {
        visit(folder / entry.name);
    }
}

bool for_each_name_in_open_folder(HANDLE folder, const std::function<void(const std::wstring&)>& visit)
{
    // Aligned because the records are read in place as FILE_FULL_DIR_INFO.
    alignas(8) std::byte buffer[16384];
    // The first request restarts the scan from the folder's start even if the handle was read
    // before. Later requests continue from there.
    FILE_INFO_BY_HANDLE_CLASS information_class = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, information_class, buffer, sizeof(buffer))) {
            // The end of the listing comes as ERROR_NO_MORE_FILES, which returns true. Any other
            // error returns false and leaves the last error set.
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        information_class = FileFullDirectoryInfo;
        for (const std::byte* record = buffer;;) {
            const auto* listed = reinterpret_cast<const FILE_FULL_DIR_INFO*>(record);
            // FileNameLength counts bytes, and the name is not terminated.
            const std::wstring name(listed->FileName, listed->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                visit(name);
            }
            // A zero offset marks the last record in the batch, and the next batch is then
            // requested.
            if (listed->NextEntryOffset == 0) {
                break;
            }
            record += listed->NextEntryOffset;
        }
    }
}

} // namespace quen::um::executables::updater
