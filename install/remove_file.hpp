#pragma once

#include <filesystem>

namespace quen::um::executables::updater {

// Deletes one file (a link itself, never its target). A file that is not there
// is no error; any other failure raises filesystem_error "remove".
void remove_file(const std::filesystem::path& file);

} // namespace quen::um::executables::updater
