#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

// The full path of what the handle has open, as the file system names it
// (links and short names resolved, its own letter case), without the "\\?\"
// that the system puts before it: "C:\folder\name" or "\\server\share\name".
// No value when the system cannot tell; the thread's last error says why.
std::optional<std::wstring> final_path_of(HANDLE handle);

// Whether the handle holds the entry at the path itself and not what a link
// there points to. Wine shows a host link neither by every path's attributes
// nor by the handle's, but the handle's final path is the target's: it must
// be the path's own folder joined with its own name. The folder's way may
// hold links of its own (Wine makes some profile folders links to the host's
// home); those are the caller's to judge.
bool handle_names_path(HANDLE handle, const std::filesystem::path& path);

} // namespace quen::um::executables::updater
