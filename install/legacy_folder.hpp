#pragma once
// Checks on a folder that the registry names for the launcher hook's elevated
// writes. Its values live under HKEY_CURRENT_USER, where any program of the
// user can write them, so the hook takes nothing there on trust.

#include <filesystem>
#include <string>

namespace quen::um::executables::updater {

// Empty when the hook may write into the folder; otherwise why not: a drive
// root, the Windows folder or a folder inside it, or a path with a junction or
// symbolic link on the way.
std::string legacy_folder_refusal(const std::filesystem::path& folder);

// Whether `folder` is `outer` or lies inside it, in any spelling.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& outer);

// Whether the folder holds one of the product's program files, as a regular
// file: the mark of an earlier installation.
bool holds_previous_installation(const std::filesystem::path& folder);

// Whether the folder holds a "tarvendo-client.exe" that is a regular file.
bool holds_legacy_client(const std::filesystem::path& folder);

} // namespace quen::um::executables::updater
