#pragma once

#include <windows.h>

#include <filesystem>

namespace quen::um::executables::updater {

// Gives the open file a new full path on the same volume, never copying, and
// never replacing an entry that holds the name. The handle needs DELETE
// access. Working on the handle keeps the move on the file that was opened,
// whatever another process does to the names around it. FALSE with the
// thread's last error set on failure, as the system's calls.
bool rename_by_handle(HANDLE file, const std::filesystem::path& new_path);

// The same, replacing a file that holds the name. The system refuses to
// replace a file that is open (under Wine, open at all) or read-only.
bool rename_by_handle_replacing(HANDLE file, const std::filesystem::path& new_path);

// Gives the open file a second name on the same volume (a hard link), never
// replacing an entry that holds it. Refused where the file system has no
// hard links.
bool link_by_handle(HANDLE file, const std::filesystem::path& new_path);

} // namespace quen::um::executables::updater
