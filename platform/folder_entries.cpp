#include "platform/folder_entries.hpp"

#include <cstddef>
#include <system_error>

namespace quen::um::executables::updater {

namespace fs = std::filesystem;

void for_each_folder_entry(const fs::path& folder, const std::function<void(const fs::directory_entry&)>& visit)
{
    // The error-code forms, so that a failure names the step that failed and
    // keeps the system's code.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        throw fs::filesystem_error("directory_iterator::directory_iterator", folder, ec);
    }
    const fs::directory_iterator end;
    while (it != end) {
        visit(*it);
        it.increment(ec);
        if (ec) {
            throw fs::filesystem_error("directory_iterator::operator++", folder, ec);
        }
    }
}

bool for_each_name_in_open_folder(HANDLE folder, const std::function<void(const std::wstring&)>& visit)
{
    alignas(8) std::byte buffer[16384];
    FILE_INFO_BY_HANDLE_CLASS information_class = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, information_class, buffer, sizeof(buffer))) {
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        information_class = FileFullDirectoryInfo;
        for (const std::byte* record = buffer;;) {
            const auto* listed = reinterpret_cast<const FILE_FULL_DIR_INFO*>(record);
            const std::wstring name(listed->FileName, listed->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                visit(name);
            }
            if (listed->NextEntryOffset == 0) {
                break;
            }
            record += listed->NextEntryOffset;
        }
    }
}

} // namespace quen::um::executables::updater
