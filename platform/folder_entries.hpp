#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quen::um::executables::updater {

// Calls `visit` with the path of each entry directly in the folder (the
// folder joined with its name), in the order of the listing, at any depth
// that the file system takes; nothing below a sub-folder is visited, and the
// entries' kinds are the visitor's to ask. The folder is listed whole before
// the first visit. A folder that cannot be opened, or is none, raises
// filesystem_error "directory_iterator::directory_iterator", a listing that
// fails on the way "directory_iterator::operator++", both with the folder and
// the system's code. What the visitor raises ends the walk and passes
// through unchanged.
void for_each_folder_entry(const std::filesystem::path& folder,
                           const std::function<void(const std::filesystem::path&)>& visit);

// Calls `visit` with the name of each entry directly in the open folder (no
// "." or ".."), read through the folder's own handle (which needs
// FILE_LIST_DIRECTORY), so a folder put in its place meanwhile is never read.
// False with the thread's last error set when the listing fails; what the
// visitor raises passes through.
bool for_each_name_in_open_folder(HANDLE folder, const std::function<void(const std::wstring&)>& visit);

} // namespace quen::um::executables::updater
