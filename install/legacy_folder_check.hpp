#pragma once
// "LegacyInstallationPath" lies under HKEY_CURRENT_USER, where any program of
// the user can write it, while the uninstall removes that folder elevated.

#include <filesystem>

namespace quen::um::executables::updater {

enum class legacy_folder_verdict {
    remove,
    not_absolute,
    drive_root,
    // A folder of the system or of the user's profile, or one that holds one.
    system_folder,
    no_legacy_client,
};

legacy_folder_verdict judge_legacy_folder(const std::filesystem::path& folder);

const char* describe(legacy_folder_verdict verdict) noexcept;

} // namespace quen::um::executables::updater
