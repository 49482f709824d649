#pragma once

#include <windows.h>

namespace quen::um::executables::updater {

// The whole start-up sequence and the start road it leads to; gives the exit
// code: 0, or 1 when the agreement was declined or a failure other than a
// failed system call reached the top.
int updater_main(HINSTANCE module_instance, const wchar_t* command_line);

} // namespace quen::um::executables::updater
