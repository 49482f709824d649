#pragma once

#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// Converts a path's text to the code page that the narrow file functions use:
// UTF-8 when the runtime's current locale is UTF-8, else the ANSI code page
// (or the OEM code page once the file functions were switched to it). A
// character that code page cannot hold raises std::system_error with
// ERROR_NO_UNICODE_TRANSLATION; no best-fit or default character is used.
std::string to_file_system_narrow(std::wstring_view text);

} // namespace quen::um::executables::updater
