#pragma once
// Where a key of the staged backend lies, written so that a later process can
// open it again: one of the product's roots and the path below it. A handle
// that the caller opened is followed to its name in the registry.

#include "transaction/staged_commit_record.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace quen::um::executables::updater {

struct registry_place {
    commit_record_root root = commit_record_root::current_user;
    std::wstring path;
};

// The place of `sub_key` below `parent`; none, with ERROR_NOT_SUPPORTED as the
// thread's last error, for a key below any other root (the other predefined
// keys, another user's hive), or the handle's own error when its name cannot
// be read.
std::optional<registry_place> registry_place_of(HKEY parent, std::wstring_view sub_key);

// The predefined key of the root.
HKEY root_key_of(commit_record_root root) noexcept;

} // namespace quen::um::executables::updater
