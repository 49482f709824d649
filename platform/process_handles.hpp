#pragma once
// The one owner of a started process: its process and thread handles and
// both identifiers, whichever call started it (CreateProcessW,
// CreateProcessAsUserW, the native call). Its end closes both handles; it
// never waits for the process or ends it.

#include <windows.h>

namespace quen::um::executables::updater {

class process_handles {
public:
    process_handles() noexcept = default;
    // Takes over both handles of a record that a start call filled.
    explicit process_handles(const PROCESS_INFORMATION& information) noexcept : information_(information) {}
    process_handles(const process_handles&) = delete;
    process_handles& operator=(const process_handles&) = delete;
    process_handles(process_handles&& other) noexcept;
    process_handles& operator=(process_handles&& other) noexcept;
    // Closes the process handle, then the thread handle. A close that fails
    // ends the process at once: a handle that cannot be closed means the
    // handle table is corrupt, and nothing sensible can follow.
    ~process_handles();

    // For a start call's result record: closes what is held and hands out
    // the zeroed record.
    PROCESS_INFORMATION* put() noexcept;

    HANDLE process() const noexcept { return information_.hProcess; }
    HANDLE thread() const noexcept { return information_.hThread; }
    DWORD process_id() const noexcept { return information_.dwProcessId; }
    DWORD thread_id() const noexcept { return information_.dwThreadId; }
    explicit operator bool() const noexcept { return information_.hProcess != nullptr; }

    // Closes both handles now.
    void reset() noexcept;
    // Gives up the record without closing anything, for a record that a
    // failed call may have written and that therefore holds nothing of ours.
    PROCESS_INFORMATION release() noexcept;

private:
    PROCESS_INFORMATION information_{};
};

} // namespace quen::um::executables::updater
