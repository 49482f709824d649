#pragma once

#include <filesystem>

namespace quen::um::executables::updater {

// Whether the two paths name the same file or folder on the same volume,
// whatever their spelling: letter case, separators, short names or a link
// on the way. False when either cannot be opened.
bool same_file_system_object(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the entry itself (not what it points to) is a junction or a
// symbolic link. False for an entry that does not exist.
bool is_link(const std::filesystem::path& path);

} // namespace quen::um::executables::updater
