/*
 * Reads an open file's last write time, change time and size into one stamp, so that a later write
 * shows as a different stamp.
 */
#include "transaction/staged_file_stamp.hpp"

namespace quen::um::executables::updater {

std::optional<staged_file_stamp> stamp_of(HANDLE file) noexcept
{
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard))) {
        // If either query fails, there is no stamp at all, never a partial one.
        return std::nullopt;
    }
    return staged_file_stamp{basic.LastWriteTime, basic.ChangeTime, standard.EndOfFile};
}

} // namespace quen::um::executables::updater
