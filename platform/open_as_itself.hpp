#pragma once
// Files that an elevated process writes in a place that its non-elevated user
// can change (the temporary folder, a folder a registry value of the user
// names): a junction, symbolic link or hard link planted there would send the
// write to a file of the planter's choosing.

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

// Whether the file exists and has more names than this one.
bool has_other_hard_links(const std::filesystem::path& path);

// Whether any entry from below `base` down to `path` itself is a reparse
// point; `base` itself is not looked at. A path outside `base` counts as one,
// since nothing about its way is known.
bool reparse_point_below(const std::filesystem::path& base, const std::filesystem::path& path);

// Creates the missing folders from below `base` down to `folder`, one at a
// time, and refuses a reparse point among them, found or made. False with the
// thread's last error set (ERROR_CANT_ACCESS_FILE for a link).
bool create_folders_refusing_links(const std::filesystem::path& base, const std::filesystem::path& folder);

// CreateFileW that never reaches another file than the one named: a reparse
// point at the path (seen by the path's attributes before the open and by the
// handle's after it, since Wine opens a host link's target either way) or a
// file with more than one link is refused with ERROR_CANT_ACCESS_FILE, and no
// file is created or truncated through one. A CREATE_ALWAYS or
// TRUNCATE_EXISTING is done on the handle, after the checks.
unique_hfile open_file_as_itself(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition);

// A folder opened as itself, in which files and folders are then opened by
// name relative to its handle: a junction or link put at the folder's path,
// or at a folder above it, after it was opened is never followed.
struct folder_opened_as_itself {
    unique_hfile handle;
    // As asked, for messages and for the callers' own paths.
    std::filesystem::path path;
    // As the file system named what was opened, when it was opened.
    std::wstring final_path;
};

// Opens the folder at the path, making it first when `create` and it is
// missing. No value with ERROR_CANT_ACCESS_FILE when a reparse point stands at
// its place or the open reached another folder than the path's own (its way
// above may hold links of its own, which are the caller's to judge); with the
// system's error when it cannot be opened.
std::optional<folder_opened_as_itself> open_folder_as_itself(const std::filesystem::path& path, bool create);

// The same for the folder `name` directly in `parent`, opened relative to the
// parent's handle.
std::optional<folder_opened_as_itself> open_folder_as_itself_in(const folder_opened_as_itself& parent,
                                                                const std::wstring& name, bool create);

// open_file_as_itself for the file `name` directly in `folder`, opened
// relative to the folder's handle, with the same refusals: the file must be
// the held folder's final path (as it is now) joined with its name.
unique_hfile open_file_as_itself_in(const folder_opened_as_itself& folder, const std::wstring& name, DWORD access,
                                    DWORD share, DWORD disposition);

} // namespace quen::um::executables::updater
