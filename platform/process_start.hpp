#pragma once
// The ordinary process start, for programs that need nothing special, and
// the wait for a started program's end.

#include "platform/failure_record.hpp"
#include "platform/process_handles.hpp"

#include <cstdint>
#include <string>

namespace quen::um::executables::updater {

struct process_start_options {
    // The image to run; without one, the command line's first token (quoted
    // by the caller) names it.
    const wchar_t* image = nullptr;
    // Without one, the caller's current folder.
    const wchar_t* current_folder = nullptr;
    // The program's first window starts hidden.
    bool hidden = false;
};

// Starts the command line with the caller's environment and no inherited
// handles. Raises the last error at the site when the start fails.
process_handles start_process(failure_location_id site, std::wstring command_line,
                              const process_start_options& options = {});

// Waits for the end without a limit and gives the exit code. A failed wait
// raises its result at wait_site, a failed read of the code at exit_code_site.
std::uint32_t wait_for_exit_code(const process_handles& started, failure_location_id wait_site,
                                 failure_location_id exit_code_site);

} // namespace quen::um::executables::updater
