#pragma once
// Where the product lives on this machine. Each gives no value (or an empty
// string) instead of raising; the callers decide what a missing path means.

#include <filesystem>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

inline constexpr const wchar_t* installation_folder_name = L"Tarvendo";
inline constexpr const wchar_t* shortcut_file_name = L"Tarvendo Anti-Cheat Client.lnk";
inline constexpr const wchar_t* local_marker_name = L"local";
inline constexpr const wchar_t* product_key_path = L"SOFTWARE\\Tarvendo-Labs";
inline constexpr const wchar_t* legacy_installation_value = L"LegacyInstallationPath";
inline constexpr const wchar_t* uninstall_key_path =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvendo Client Installer";

// Local application data \ "Tarvendo".
std::optional<std::filesystem::path> get_target_installation_path();
// Desktop \ "Tarvendo Anti-Cheat Client.lnk".
std::optional<std::filesystem::path> get_shortcut_path();
// The installation folder \ "local"; whether it exists is the caller's question.
std::optional<std::filesystem::path> get_local_marker_path();
// The folder recorded as "LegacyInstallationPath", when it still exists; else empty.
std::wstring get_legacy_installation_path();

} // namespace quen::um::executables::updater
