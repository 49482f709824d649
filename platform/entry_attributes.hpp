#pragma once
// What a path names, a link followed to its target, at any length of the
// path: the standard library's status and file times cannot be asked for
// that here, as MinGW's runtime refuses every path with a '?' in it, which
// the extended-length form has.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quen::um::executables::updater {

struct entry_attributes {
    DWORD attributes = 0;
    std::uint64_t last_write = 0; // in 100 ns since 1601, as FILETIME counts
    bool is_folder() const noexcept { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// One look at the entry itself and, where it is a reparse point, one open of
// what it leads to. No value, with the thread's last error set, when the
// system cannot tell; ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND where
// nothing is there, a link's target included.
std::optional<entry_attributes> attributes_following_links(const std::filesystem::path& path);

// The same for an entry that a listing gave: no value when it has gone since
// (nothing there, or a link whose target is gone); any other failure raises
// filesystem_error "directory_entry::status" with the path and the system's
// code.
std::optional<entry_attributes> attributes_of_listed_entry(const std::filesystem::path& entry);

} // namespace quen::um::executables::updater
