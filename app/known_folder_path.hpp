#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quen::um::executables::updater {

// The folder's path, or no value when the shell cannot give it. Nothing is
// raised or logged: the legacy-folder rule asks for many folders at every
// uninstall and launcher update, and a folder without a path is no failure
// there. A caller that names the shell's reason in a message of its own asks
// ask_known_folder_path (platform/known_folder.hpp) for the result.
std::optional<std::wstring> get_known_folder_path(const GUID& folder_id);

} // namespace quen::um::executables::updater
