/*
 * Deletes one file with DeleteFileW and treats both not-found codes as already done, so a missing
 * parent folder is no error either; any other Win32 code is raised as filesystem_error in the
 * system category.
 */
#include "install/remove_file.hpp"

#include <windows.h>

#include <system_error>

namespace quen::um::executables::updater {

void remove_file(const std::filesystem::path& file)
{
    if (DeleteFileW(file.c_str())) {
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return;
    }
    throw std::filesystem::filesystem_error("remove", file,
                                            std::error_code(static_cast<int>(error), std::system_category()));
}

} // namespace quen::um::executables::updater
