#pragma once

#include <filesystem>
#include <functional>

namespace quen::um::executables::updater {

// Calls `visit` with each entry directly in the folder, in the order of the
// listing; nothing below a sub-folder is visited, and the entries' kinds are
// the visitor's to ask. A folder that cannot be listed raises filesystem_error
// "directory_iterator::directory_iterator", a listing that fails on the way
// "directory_iterator::operator++", both with the folder and the system's
// code. What the visitor raises ends the walk and passes through unchanged.
void for_each_folder_entry(const std::filesystem::path& folder,
                           const std::function<void(const std::filesystem::directory_entry&)>& visit);

} // namespace quen::um::executables::updater
