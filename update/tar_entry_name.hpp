#pragma once

#include <filesystem>
#include <string_view>

namespace quen::um::executables::updater {

// An entry name of the update reply, in the code page of the narrow file
// functions (UTF-8 under a UTF-8 locale, else ANSI, or OEM once the file
// functions were switched to it), as a path. A byte sequence that is invalid
// in that code page raises std::system_error.
std::filesystem::path decode_tar_entry_name(std::string_view name);

} // namespace quen::um::executables::updater
