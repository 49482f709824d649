#pragma once

#include <windows.h>

#include <filesystem>

namespace quen::um::executables::updater {

// Whether an entry with these attributes and this reparse tag is a link: a
// reparse point whose tag is a name surrogate (a junction, a symbolic link),
// one whose tag could not be read, or one with the tag 0, which Windows never
// gives and Wine shows for a host link. Any other reparse point (a cloud
// placeholder, a file the system compressed or deduplicated) is the plain
// file or folder it is.
bool counts_as_link(DWORD attributes, DWORD tag, bool tag_readable) noexcept;

// Whether what the handle has open is a link by the rule above, its tag read
// from the handle. True when the handle cannot tell.
bool opened_entry_is_link(HANDLE entry) noexcept;

// Whether the entry at the path itself is a link by the rule above. Wine
// opens what a host link names even when asked not to, so only the path's
// own attributes show one there; the tag comes from the folder's listing.
// False for an entry that does not exist.
bool path_is_link(const std::filesystem::path& path) noexcept;

} // namespace quen::um::executables::updater
