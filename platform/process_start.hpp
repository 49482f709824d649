#pragma once
// The one way a process is started: the Win32 start (under the caller's token
// or a given one) or the native call, which the core's protected mode needs;
// and the wait for a started program's end.

#include "platform/failure_record.hpp"
#include "platform/process_handles.hpp"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quen::um::executables::updater {

struct process_start_options {
    // The image to run; without one, the command line's first token (quoted
    // by the caller) names it. The native call needs one, an absolute
    // drive-letter path.
    const wchar_t* image = nullptr;
    // Without one, the caller's current folder.
    const wchar_t* current_folder = nullptr;
    // The program's first window starts hidden.
    bool hidden = false;
    // A console program gets no console of its own.
    bool no_console = false;
    // Exactly these handles, each inheritable, are inherited, whatever else
    // of the caller is inheritable; none when empty.
    std::span<const HANDLE> inherited_handles = {};
    // The program runs under this token; without one, under the caller's.
    HANDLE token = nullptr;
    // A Unicode environment block; without one, a copy of the caller's.
    const wchar_t* environment = nullptr;
    // Through the native call: the new process's parent and its parameters
    // are set exactly, no handle is inherited and the environment is a copy
    // of the caller's. Takes only the image and the current folder; any other
    // option makes the start fail with an invalid parameter.
    bool native_call = false;
};

// Why a start failed: the call that failed and its code, the last error of a
// Win32 call or the status of the native call.
struct process_start_failure {
    const char* call = nullptr;
    std::uint32_t last_error = ERROR_SUCCESS;
    std::int32_t native_status = 0;
};

// Starts the command line and raises nothing: gives the failure when no
// process started, and leaves the owner empty then (whatever it held before
// is closed either way).
std::optional<process_start_failure> try_start_process(std::wstring command_line,
                                                       const process_start_options& options,
                                                       process_handles& started);

// Starts the command line. Raises at the site when the start fails: the last
// error of the Win32 start, the status of the native call.
process_handles start_process(failure_location_id site, std::wstring command_line,
                              const process_start_options& options = {});

// Waits for the end without a limit and gives the exit code. A failed wait
// raises its result at wait_site, a failed read of the code at exit_code_site.
std::uint32_t wait_for_exit_code(const process_handles& started, failure_location_id wait_site,
                                 failure_location_id exit_code_site);

} // namespace quen::um::executables::updater
