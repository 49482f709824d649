#pragma once
// The system's own text for an error code, for log lines and dialogs.

#include <windows.h>

#include <string>

namespace quen::um::executables::updater {

// The text as UTF-8, without the line end and blanks that the system puts
// after it; empty for a code that has no text.
std::string system_message(DWORD code);

} // namespace quen::um::executables::updater
