#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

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

class opened_folder;

// The same for a folder opened before (with DELETE access), and judged
// through that handle: everything in it is opened by name inside it, and the
// folder itself goes through the handle, so a folder renamed away, or one on
// its way replaced by a link, after the open is never followed. Under Wine,
// whose deletion by handle goes by the name opened, an entry whose final
// path no longer lies in the folder's is refused (error_reparse_point_encountered),
// and what that name reaches now is never deleted (Wine compares it with the
// open file first). The folder goes when its last handle closes.
//
// With `pass_over`, a file that has more names than the one in the tree is
// left as it is and given to `pass_over`, and so are the folders that hold
// it, the opened one included: an elevated removal in a folder of the user
// reaches no file that the user linked there from elsewhere.
using passed_over_entry = std::function<void(const std::filesystem::path& path)>;
std::uintmax_t remove_tree(const opened_folder& folder, const passed_over_entry& pass_over = {});

} // namespace quen::um::executables::updater
