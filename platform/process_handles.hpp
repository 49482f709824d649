#pragma once
// Owner of the two handles that starting a process hands back.

#include "platform/unique_resource.hpp"

#include <windows.h>

namespace quen::um::executables::updater {

struct process_handles {
    unique_handle process;
    unique_handle thread;
    DWORD process_id = 0;
    DWORD thread_id = 0;

    process_handles() noexcept = default;
    // Takes over both handles of a PROCESS_INFORMATION that CreateProcessW filled.
    explicit process_handles(const PROCESS_INFORMATION& information) noexcept
        : process(information.hProcess), thread(information.hThread), process_id(information.dwProcessId),
          thread_id(information.dwThreadId)
    {
    }
};

} // namespace quen::um::executables::updater
