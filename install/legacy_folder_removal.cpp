#include "install/legacy_folder_removal.hpp"

#include "app/logger.hpp"
#include "install_hooks/legacy_folder_check.hpp"
#include "platform/remove_tree.hpp"
#include "platform/text_encoding.hpp"
#include "platform/user_rights.hpp"

namespace quen::um::executables::updater {

void remove_legacy_folder(const std::filesystem::path& folder, const folder_removal& remove)
{
    if (folder.empty()) {
        return;
    }
    if (const auto verdict = judge_legacy_folder(folder); verdict != legacy_folder_verdict::accepted) {
        get_logger(purge_logger_name)->warn("Legacy installation path {} left in place: {}", to_utf8(folder.native()),
                                  describe(verdict));
        return;
    }
    // The rule keeps out the folders that matter to the machine; the user's
    // own rights keep out everything else that the user could not remove.
    const user_rights_scope as_user;
    remove(folder);
}

void remove_legacy_folder(const std::filesystem::path& folder)
{
    remove_legacy_folder(folder, [](const std::filesystem::path& path) { remove_tree(path); });
}

} // namespace quen::um::executables::updater
