#pragma once

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <string_view>

namespace quen::um::executables::updater {

inline constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The kernel's create dispositions (FILE_OPEN ...), which the Win32 headers
// give only through winternl.h.
enum class relative_disposition : ULONG { open = 1, create = 2, open_if = 3, overwrite_if = 5 };

// Opens the entry `name` directly inside the folder that `folder` holds open,
// never by a path: whatever has been renamed or put in the folder's place
// since, the entry is looked up in that folder. A link at the name itself is
// opened as the link where the platform can (a Wine host link opens as its
// target; the caller compares final paths). `name` is one component: a
// separator, "." or ".." is refused with ERROR_INVALID_NAME. `options` are
// the kernel's create options (FILE_DIRECTORY_FILE ...); the open is always
// synchronous. An empty owner with the thread's last error set on failure.
unique_hfile open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, DWORD share,
                           relative_disposition disposition, ULONG options = 0);

// Marks the open entry for deletion when its last handle closes, or takes the
// mark back. FALSE with the last error set.
bool set_delete_on_close(HANDLE entry, bool remove);

} // namespace quen::um::executables::updater
