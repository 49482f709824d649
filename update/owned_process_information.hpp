#pragma once
// The two handles of a started process, held by one owner. Its end closes
// them; it never waits for the process or ends it.

#include <windows.h>

namespace quen::um::executables::updater {

class owned_process_information {
public:
    owned_process_information() noexcept = default;
    owned_process_information(const owned_process_information&) = delete;
    owned_process_information& operator=(const owned_process_information&) = delete;
    owned_process_information(owned_process_information&& other) noexcept;
    owned_process_information& operator=(owned_process_information&& other) noexcept;
    // Closes the process handle, then the thread handle. A close that fails
    // ends the process at once: a handle that cannot be closed means the
    // handle table is corrupt, and nothing sensible can follow.
    ~owned_process_information();

    // For CreateProcessW's result record: closes what is held and hands out
    // the zeroed record.
    PROCESS_INFORMATION* put() noexcept;

    HANDLE process() const noexcept { return information_.hProcess; }
    HANDLE thread() const noexcept { return information_.hThread; }
    DWORD process_id() const noexcept { return information_.dwProcessId; }
    DWORD thread_id() const noexcept { return information_.dwThreadId; }

    // Closes both handles now.
    void reset() noexcept;

private:
    PROCESS_INFORMATION information_{};
};

} // namespace quen::um::executables::updater
