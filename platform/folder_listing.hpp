#pragma once
// The entries of a folder read through a handle of it. Unlike the standard
// library's directory iterator, which MinGW builds on a search path of at
// most MAX_PATH characters, this lists a folder at any depth that the file
// system takes.

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater {

struct listed_entry {
    std::wstring name;
    DWORD attributes = 0;
};

// The entries of the folder that the handle has open with
// FILE_LIST_DIRECTORY, without "." and ".."; no value, with the thread's
// last error set, when the listing fails.
std::optional<std::vector<listed_entry>> list_folder(HANDLE folder);

// The same for the folder at the path, opened for listing only and shared
// for everything; a link there is listed as what it points to.
std::optional<std::vector<listed_entry>> list_folder(const std::filesystem::path& folder);

} // namespace quen::um::executables::updater
