/*
 * Lists a folder's entries from FILE_FULL_DIR_INFO records, which GetFileInformationByHandleEx
 * fills into a buffer one batch at a time. The path overload opens the folder and then lists it
 * through the handle overload.
 */
#include "platform/folder_listing.hpp"

#include "platform/extended_length_path.hpp"

#include <cstddef>

namespace quen::um::executables::updater {

std::optional<std::vector<listed_entry>> list_folder(HANDLE folder)
{
    std::vector<listed_entry> entries;
    alignas(8) std::byte buffer[16384];
    // The restart class makes the first batch begin at the folder's first entry, whatever the
    // handle read before. Later calls continue where the last batch ended.
    FILE_INFO_BY_HANDLE_CLASS information_class = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, information_class, buffer, sizeof(buffer))) {
            // ERROR_NO_MORE_FILES is the normal end of the listing. Any other failure returns no
            // value and leaves the last error in place.
            if (GetLastError() == ERROR_NO_MORE_FILES) {
                return entries;
            }
            return std::nullopt;
        }
        information_class = FileFullDirectoryInfo;
        const std::byte* record = buffer;
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(record);
            // FileNameLength counts bytes, and the name has no terminator.
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                entries.push_back({std::move(name), entry->FileAttributes});
            }
            // An offset of 0 marks the last record in this batch.
            if (entry->NextEntryOffset == 0) {
                break;
            }
            record += entry->NextEntryOffset;
        }
    }
}

std::optional<std::vector<listed_entry>> list_folder(const std::filesystem::path& folder)
{
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory with CreateFileW.
    const unique_hfile handle(CreateFileW(extended_length_path(folder).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    return list_folder(handle.get());
}

} // namespace quen::um::executables::updater
