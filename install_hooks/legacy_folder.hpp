#pragma once
// What the launcher hook asks about a folder besides the one rule of
// legacy_folder_check.hpp.

#include <filesystem>

namespace quen::um::executables::updater {

class opened_folder;

// Whether `folder` is `outer` or lies inside it, in any spelling.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& outer);

// Whether the folder holds a "tarvendo-client.exe" that is a regular file.
bool holds_legacy_client(const opened_folder& folder);

} // namespace quen::um::executables::updater
