#pragma once
// Paths compared as text, as the folder rules compare them: case-blind, with
// a folder's trailing separators and short names out of the way.

#include <optional>
#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// Case-blind as the file system compares names (ordinal, not by locale).
bool path_text_equal(std::wstring_view a, std::wstring_view b);

// Whether `inner` is `outer` or lies below it, by text: "C:\ab" is not below
// "C:\a".
bool is_same_or_below(std::wstring_view inner, std::wstring_view outer);

// Drops trailing separators, but not the one of a drive's root ("C:\").
std::wstring without_trailing_separator(std::wstring path);

// The absolute form that GetFullPathNameW gives, of any length; no value
// with the thread's last error set when it fails.
std::optional<std::wstring> full_path_text(const std::wstring& path);

// The path with its short (8.3) names in their long form, where the path
// exists; otherwise the path as it was.
std::wstring long_path_text(const std::wstring& path);

} // namespace quen::um::executables::updater
