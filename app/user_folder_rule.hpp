#pragma once
// The rule for a folder that the user's own settings name ("Local AppData"
// and "Desktop" of the shell folders, TEMP and TMP of the environment) and
// that an elevated process creates, secures, writes or removes things in:
// any program of the user can rewrite those settings, so the folder is judged
// by what opening it reaches, against the machine's folders as the machine
// records them.

#include "platform/machine_folders.hpp"

#include <filesystem>

namespace quen::um::executables::updater {

enum class user_folder_verdict {
    accepted,
    // Not a drive or share path ("\\?\" and "\\.\" forms included).
    not_absolute,
    // Missing, not a folder, or its final path cannot be told.
    cannot_open,
    link_on_path,
    // The Windows folder, ProgramData, a Program Files folder, or inside one.
    machine_folder,
    // Inside the folder of the profiles but outside the user's own profile,
    // or inside another account's profile.
    other_users_profile,
};

struct judged_user_folder {
    user_folder_verdict verdict = user_folder_verdict::cannot_open;
    // The folder that was opened, as the file system names it; empty unless
    // accepted. The caller works with this path, not with the setting's text.
    std::filesystem::path path;
};

// The folder is opened as itself, never through a link at its place; a link
// anywhere on its way shows as a final path that differs from the path's own
// text. The machine's folders and profiles are compared by text and by the
// identity of every folder on the opened folder's final path, so another
// spelling (a share of the local machine, a second drive letter) matches too.
judged_user_folder judge_user_folder(const std::filesystem::path& folder, const machine_folder_records& machine);
judged_user_folder judge_user_folder(const std::filesystem::path& folder);

const char* describe(user_folder_verdict verdict) noexcept;

} // namespace quen::um::executables::updater
