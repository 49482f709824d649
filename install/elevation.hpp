#pragma once
// Getting an elevated instance of the program started. Both return once the
// request has been made (or declined), not when the new instance runs.

#include <string>

namespace quen::um::executables::updater {

// Through the scheduled task; when that fails with a standard exception, the
// failure is logged and the "runas" prompt is asked instead.
void elevate(const std::wstring& command_line);

// Starts the program's own image through the "runas" verb. A declined prompt
// returns quietly.
void elevate_with_runas(const std::wstring& command_line);

} // namespace quen::um::executables::updater
