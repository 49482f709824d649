#pragma once

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quen::um::executables::updater {

// What tells a file or folder apart from the others of its volume: its
// number there and its creation time. The time tells a folder made anew
// apart from the removed one whose number it may have been given. The volume
// is left out: asking for it costs milliseconds under Wine, whose answer
// comes from the mount manager in another process.
struct file_identity {
    std::uint64_t index = 0;
    std::uint64_t created = 0;
    bool operator==(const file_identity&) const = default;
};

// The identity of what the handle has open, and its attributes; no value
// when the system cannot tell.
std::optional<file_identity> identity_of(HANDLE handle, DWORD* attributes = nullptr) noexcept;

// The number of what the handle has open on its volume. Unlike the identity
// it stays as it is when the file is written: Wine gives a file's last write
// time as its creation time.
std::optional<std::uint64_t> file_index_of(HANDLE handle) noexcept;

// Whether the file that the handle holds has more names than one (hard
// links); false when the system cannot tell.
bool has_other_names(HANDLE handle) noexcept;

// Opens the entry at the path itself (a link is not followed) with the access
// and sharing given, and proves that it is the file of that number: an
// invalid handle with ERROR_FILE_INVALID when another file stands there.
unique_hfile open_known_file(const std::filesystem::path& path, DWORD access, DWORD share, std::uint64_t index);

// Whether the two paths name the same file or folder on the same volume,
// whatever their spelling: letter case, separators, short names or a link
// on the way. False when either cannot be opened.
bool same_file_system_object(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the entry itself (not what it points to) is a junction or a
// symbolic link. False for an entry that does not exist.
bool is_link(const std::filesystem::path& path) noexcept;

} // namespace quen::um::executables::updater
