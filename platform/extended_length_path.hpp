#pragma once
// The form in which a path reaches a file call of the system.
//
// Windows refuses a path of MAX_PATH characters or more in its file calls,
// and a folder to create of MAX_PATH - 12 (room for an 8.3 name below it),
// unless the path is written in the extended-length form ("\\?\C:\...",
// "\\?\UNC\server\share\...") or the program is long-path aware on a system
// that enables it. Wine takes any length in either form. The extended form
// is taken as written, without the system's normalisation, so it is made
// from the path's full form: '\' separators, no "." or ".." components, and
// every name as the system would have read the plain path.
//
// Paths are compared and shown in their ordinary form; only the text handed
// to the call is converted.

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace quen::um::executables::updater {

// The length from which a path is given in the extended-length form: the
// shorter of the limits, that of a folder to create.
inline constexpr std::size_t extended_length_from = MAX_PATH - 12;

// The path to hand to a file call. Shorter than extended_length_from: as it
// is. Already in the extended-length or a device form ("\\?\", "\\.\",
// "\??\"): as it is. Otherwise the full form that GetFullPathNameW gives, a
// drive path as "\\?\C:\..." and a UNC path "\\server\share\..." as
// "\\?\UNC\server\share\..."; a path whose full form the system cannot make
// as it is, for the call to refuse.
std::wstring extended_length_path(const std::filesystem::path& path);

// The ordinary form of a path that the system gave in the extended-length
// form: "\\?\C:\..." as "C:\...", "\\?\UNC\server\share\..." as
// "\\server\share\..."; any other path as it is.
std::wstring without_extended_length_prefix(std::wstring path);

} // namespace quen::um::executables::updater
