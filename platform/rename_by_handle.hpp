#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// Gives the open file a new full path on the same volume, never copying, and
// never replacing an entry that holds the name. The handle needs DELETE
// access. Working on the handle keeps the move on the file that was opened,
// whatever another process does to the names around it. FALSE with the
// thread's last error set on failure, as the system's calls.
bool rename_by_handle(HANDLE file, const std::filesystem::path& new_path);

// The same, but a file that holds the name is replaced in one step: whoever
// opens the name finds the old file or this one, never neither. A folder, a
// read-only file or a file open without delete sharing is not replaced.
bool replace_by_handle(HANDLE file, const std::filesystem::path& new_path);

// The same with a new name directly in an open folder, taken relative to the
// folder's handle, so no path is resolved again. `name` is one component: a separator, "." or ".." is refused with
// ERROR_INVALID_NAME.
bool rename_by_handle_in(HANDLE file, HANDLE folder, std::wstring_view name);
// The same, replacing a file that holds the name, as replace_by_handle.
bool replace_by_handle_in(HANDLE file, HANDLE folder, std::wstring_view name);

} // namespace quen::um::executables::updater
