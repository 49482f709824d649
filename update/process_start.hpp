#pragma once
// The ordinary process start, for programs that need nothing special.

#include "update/owned_process_information.hpp"

#include <string>

namespace quen::um::executables::updater {

// Starts the command line's first token (quoted by the caller) in the given
// current folder, with the caller's environment and no inherited handles.
// Raises the last error when the start fails.
owned_process_information start_process(std::wstring command_line, const std::wstring& current_folder);

} // namespace quen::um::executables::updater
