#pragma once
// The one rule for a folder that a value of the user names ("InstallLocation"
// of the uninstall entry, "LegacyInstallationPath") and that the elevated
// updater empties or removes: both values lie under HKEY_CURRENT_USER, where
// any program of the user can write them, so the folder's name is taken on
// trust nowhere.

#include <filesystem>

namespace quen::um::executables::updater {

class opened_folder;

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
    // It does not open as a folder with the rights of the step that acts on it.
    not_opened,
};

// Accepted only for an absolute path that is not a drive or share root, with
// no junction or symbolic link on its way, outside the machine's folders and
// other users' profiles, holding none of the user's own known folders, and
// holding one of the product's program files as a regular file.
// The folder is judged by what its handle shows (its final path, which
// resolves links, short names and, under Wine, the "Z:\..." spelling of a
// path through the host's root) as well as by the path as given, and the
// program file is looked for inside the opened folder: the steps that follow
// act on that handle, so what is judged is what they reach.
legacy_folder_verdict judge_legacy_folder(const opened_folder& folder, const std::filesystem::path& as_given);
// The same for a folder not opened yet: opened here, or, where it does not
// open, judged by its path alone (and then never accepted: it holds nothing).
legacy_folder_verdict judge_legacy_folder(const std::filesystem::path& folder);

// Whether the opened folder holds a regular file of that name itself.
bool holds_plain_file(const opened_folder& folder, const wchar_t* name);

const char* describe(legacy_folder_verdict verdict) noexcept;

} // namespace quen::um::executables::updater
