#pragma once

#include <windows.h>

#include <cstdint>

namespace quen::um::executables::updater {

// Waits until the service reports stopped or `timeout_ms` has passed. Gives
// ERROR_SUCCESS once it is stopped, else the reason (ERROR_TIMEOUT for the
// time-out), which is also left as the thread's last error. Where the system
// has no WaitServiceState (older systems, Wine), its status is polled instead.
DWORD wait_for_service_stop(SC_HANDLE service, std::uint32_t timeout_ms);

// The way without WaitServiceState: the status, queried every 100 ms.
DWORD poll_for_service_stop(SC_HANDLE service, std::uint32_t timeout_ms);

} // namespace quen::um::executables::updater
