#pragma once

#include <cstdint>
#include <filesystem>

namespace quen::um::executables::updater {

// ERROR_REPARSE_POINT_ENCOUNTERED, which MinGW's headers lack.
inline constexpr int error_reparse_point_encountered = 4395;

// Removes the entry at the path and, for a folder, everything in it, and
// gives how many entries went; an absent path removes nothing. A junction or
// symbolic link anywhere in the tree is never entered, so nothing outside the
// tree is touched (std::filesystem::remove_all of MinGW goes through them).
// Where the platform can remove such a link itself it does; where every
// removal would reach the target instead (Wine's host links), the removal
// stops there with error_reparse_point_encountered. A failure raises
// filesystem_error "remove_all"; what was removed before it stays removed.
std::uintmax_t remove_tree(const std::filesystem::path& path);

} // namespace quen::um::executables::updater
