#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quen::um::executables::updater {

// The folder's path, or no value when the shell cannot give it. The callers
// only learn that there is none, so the shell's own result is logged here.
std::optional<std::wstring> get_known_folder_path(const GUID& folder_id);

} // namespace quen::um::executables::updater
