#pragma once
// The one rule for a folder that a value of the user names ("InstallLocation"
// of the uninstall entry, "LegacyInstallationPath") and that the elevated
// updater empties or removes: both values lie under HKEY_CURRENT_USER, where
// any program of the user can write them, so the folder's name is taken on
// trust nowhere.

#include <filesystem>

namespace quen::um::executables::updater {

enum class legacy_folder_verdict {
    accepted,
    not_absolute,
    drive_root,
    link_on_path,
    // The Windows folder, ProgramData, either Program Files folder, or a
    // folder inside one of them.
    machine_folder,
    other_users_profile,
    // A folder of the user's profile (the profile itself, the desktop, the
    // application data, the temporary folder ...) or one that holds one.
    holds_user_folder,
    no_earlier_installation,
};

// Accepted only for an absolute path that is not a drive or share root, with
// no junction or symbolic link on its way, outside the machine's folders and
// other users' profiles, holding none of the user's own known folders, and
// holding one of the product's program files as a regular file.
legacy_folder_verdict judge_legacy_folder(const std::filesystem::path& folder);

const char* describe(legacy_folder_verdict verdict) noexcept;

} // namespace quen::um::executables::updater
