#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quen::um::executables::updater {

// The full path of what the handle has open, as the file system names it
// (links and short names resolved, its own letter case), without the "\\?\"
// that the system puts before it: "C:\folder\name" or "\\server\share\name".
// No value when the system cannot tell; the thread's last error says why.
std::optional<std::wstring> final_path_of(HANDLE handle);

} // namespace quen::um::executables::updater
