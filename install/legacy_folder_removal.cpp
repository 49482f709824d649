#include "install/legacy_folder_removal.hpp"

#include "app/logger.hpp"
#include "app/path_format.hpp"
#include "install_hooks/legacy_folder_check.hpp"
#include "platform/opened_folder.hpp"
#include "platform/remove_tree.hpp"
#include "platform/text_encoding.hpp"
#include "platform/user_rights.hpp"

#include <windows.h>

#include <optional>

namespace quen::um::executables::updater {

void remove_legacy_folder(const std::filesystem::path& folder, const folder_removal& remove)
{
    if (folder.empty()) {
        return;
    }
    // Opened once, never through a link, and with the user's own rights: the
    // rule then judges what the handle holds, and the removal goes through
    // that handle, so a folder (or one on its way) renamed or replaced by a
    // link after the judgement is never followed.
    std::optional<opened_folder> opened;
    {
        const user_rights_scope as_user;
        opened = opened_folder::open(folder, DELETE);
        // A folder that the user may empty but not remove is still judged;
        // its removal then fails at the end, as the user's own would.
        if (!opened && GetLastError() == ERROR_ACCESS_DENIED) {
            opened = opened_folder::open(folder);
        }
    }
    // One that does not open for the user is judged by its path, for the log.
    auto verdict = opened ? judge_legacy_folder(*opened, folder) : judge_legacy_folder(folder);
    if (!opened && verdict == legacy_folder_verdict::accepted) {
        verdict = legacy_folder_verdict::not_opened;
    }
    if (verdict != legacy_folder_verdict::accepted) {
        get_logger(purge_logger_name)->warn("Legacy installation path {} left in place: {}", to_utf8(folder.native()),
                                  describe(verdict));
        return;
    }
    // The rule keeps out the folders that matter to the machine; the user's
    // own rights keep out everything else that the user could not remove.
    const user_rights_scope as_user;
    remove(*opened);
}

void remove_legacy_folder(const std::filesystem::path& folder)
{
    remove_legacy_folder(folder, [](const opened_folder& opened) {
        // A second name of a file elsewhere: Wine carries the deletion out by
        // this name at the last close, which a program of the user can hold
        // off until the folder's place leads elsewhere.
        remove_tree(opened, [](const std::filesystem::path& entry) {
            get_logger(purge_logger_name)->warn("Not removing {}: it has another name", narrow_path_text(entry));
        });
    });
}

} // namespace quen::um::executables::updater
