#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

// Every entry below the folder by its relative path, exactly as the file
// system spells it: a file's bytes, or "<folder>" for a folder. Two snapshots
// are equal only when no name, letter case or byte changed. An entry at the
// top with the name `left_out` (and what is inside it) is not taken.
using folder_snapshot = std::map<std::wstring, std::string>;
folder_snapshot take_folder_snapshot(const std::filesystem::path& folder, const std::wstring& left_out = {});

// The names of the entries directly in the folder, sorted: what a test
// compares where the files are too large to print when they differ.
std::vector<std::wstring> folder_entry_names(const std::filesystem::path& folder);

} // namespace quen::um::executables::updater::test_support
