#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quen::um::executables::updater {

// The shell's answer for a known folder: its result, and the folder's path
// when it gave one.
struct known_folder_answer {
    HRESULT result = E_FAIL;
    std::optional<std::wstring> path;
};

known_folder_answer ask_known_folder_path(const GUID& folder_id);

} // namespace quen::um::executables::updater
