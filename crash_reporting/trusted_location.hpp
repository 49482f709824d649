#pragma once
// Where an elevated process may take a program to run, and where any process
// may keep files that another (possibly elevated) process writes.

#include <windows.h>

#include <filesystem>

namespace quen::um::executables::updater::crash_reporting {

// True when the token of this process is elevated.
bool process_is_elevated();

// True when the descriptor lets only SYSTEM, the Administrators group and
// TrustedInstaller change the object: they own it, and every entry that
// grants a right to write, delete or re-secure goes to one of them. A missing
// DACL (everyone may do anything) gives false, and so does any entry of a
// kind that cannot be judged.
bool writable_only_by_administrators(PSECURITY_DESCRIPTOR descriptor);

// The same for a file or folder on disk; false when its security cannot be
// read or it is a junction or symbolic link.
bool path_writable_only_by_administrators(const std::filesystem::path& path);

// True when the entry exists and is a reparse point (junction, symbolic link,
// or a Unix link seen through Wine).
bool is_reparse_point(const std::filesystem::path& path);

} // namespace quen::um::executables::updater::crash_reporting
