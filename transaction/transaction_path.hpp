#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

// The name under which the staged backend knows a path: its folder as the file
// system resolves it (short names, '/' and "." or ".." parts give the same
// folder), its own name, in upper case since the file system compares names
// without regard to case. A folder that does not exist keeps its text as written,
// made normal. The path must be absolute.
std::wstring transaction_key_of(const std::filesystem::path& path);

// What the keys of the entries in a folder begin with, from a handle of that
// folder: its path as the file system resolves it, in upper case, ending in
// '\'. No value when the system cannot tell.
std::optional<std::wstring> transaction_key_prefix_of(HANDLE folder);

// The key of the entry `name` in the folder whose prefix is given: the same
// as transaction_key_of, without resolving the folder again.
std::wstring transaction_key_in(const std::wstring& prefix, const std::filesystem::path& name);

// True when `key` names an entry inside the folder `folder_key`, at any depth.
bool key_is_below(const std::wstring& key, const std::wstring& folder_key);

// False when the Win32 path functions would name another entry than the
// path says as the kernel reads it: they drop a trailing '.' or ' ' of a
// component and turn a device name (NUL, COM1, ...) into the device, while a
// rename by handle takes every name literally. The path must be absolute.
bool win32_keeps_name(const std::filesystem::path& path);

// The volume that holds the path's folder, as "C:\" or "\\server\share\"; empty
// when the system cannot tell.
std::wstring volume_of(const std::filesystem::path& path);

} // namespace quen::um::executables::updater
