#pragma once

#include <filesystem>

namespace quen::um::executables::updater {

// Whether a file-system entry of any kind exists at the path, links followed.
// "Not found", "path not found", "bad network path" and "invalid name" mean
// absent; any other failure of the test raises filesystem_error "exists".
bool entry_exists(const std::filesystem::path& path);

} // namespace quen::um::executables::updater
