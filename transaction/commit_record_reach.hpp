#pragma once
// How the recovery judges a place that a commit record names: by its text
// alone, before anything is opened.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quen::um::executables::updater {

// The names of `path` below the first of the folders that it lies below
// (compared as text, case-blind), each one a plain name of one entry that
// the system takes literally (platform/entry_name_rules.hpp), so that the
// folders joined with them give the path back; none when it lies below
// neither or any name is not plain. A folder itself names nothing below it.
std::optional<std::vector<std::wstring>> names_below(const std::wstring& path,
                                                     std::initializer_list<std::wstring_view> folders);

// Whether the registry path is `allowed` or lies below it, and has no empty
// name anywhere.
bool key_is_within(const std::wstring& path, const std::wstring& allowed);

} // namespace quen::um::executables::updater
