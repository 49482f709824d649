#pragma once

#include "update/progress.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace quen::um::executables::updater {

// Appends the CRC-32C of every regular file directly in `folder` to the
// body's "f" array, in the order of the listing, creating the array with the
// first value. Reports (verifying, 0, entries) first and (verifying, k,
// entries) after each file hashed; entries counts everything in the folder,
// sub-folders included. Raises filesystem_error
// "directory_iterator::directory_iterator", "directory_iterator::operator++"
// or "directory_entry::status".
void add_installation_checksums(const std::filesystem::path& folder, nlohmann::json& body,
                                const progress_callback& progress);

} // namespace quen::um::executables::updater
