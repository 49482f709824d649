#pragma once
// Process start through the native call, which the core's protected mode
// needs: the new process's parent and its parameters are set exactly, and no
// handle of the updater is inherited.

#include "platform/process_handles.hpp"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quen::um::executables::updater {

// Starts `image_path` (an absolute drive-letter path) with the complete
// command line, whose first token is the quoted image path. Without a current
// folder the new process gets the caller's. The environment is always a copy
// of the caller's. Returns the native status; a negative one means that no
// process was started and the owner holds nothing (whatever it held before is
// closed either way). Raises nothing for a failed start.
std::int32_t create_user_process(std::wstring image_path, std::wstring_view command_line, process_handles& started,
                                 std::optional<std::wstring> current_folder);

} // namespace quen::um::executables::updater
