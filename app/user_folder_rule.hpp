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
    // Anywhere outside the user's own profile, for a folder that must lie
    // inside it.
    outside_own_profile,
};

// How far from the user's own profile the folder may lie. "Local AppData"
// belongs to the profile and nothing else of the machine is the user's to
// hold an installation; the Desktop and the temporary folder may be
// redirected elsewhere by design.
enum class user_folder_reach {
    own_profile,
    any_other_folder,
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
// With the reach own_profile, a folder is accepted only inside the profile
// that the machine records for this process's user; without such a record,
// nowhere.
judged_user_folder judge_user_folder(const std::filesystem::path& folder, user_folder_reach reach,
                                     const machine_folder_records& machine);
judged_user_folder judge_user_folder(const std::filesystem::path& folder, user_folder_reach reach);

const char* describe(user_folder_verdict verdict) noexcept;

} // namespace quen::um::executables::updater
