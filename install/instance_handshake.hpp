#pragma once
// The two looks at "Global\TarvendoUpdater" that the start roads and the
// relaunch make. Any result other than the object and the time-out, a
// failed wait included, is raised as a Win32 error whose code is the result
// itself.

#include "platform/failure_record.hpp"

#include <windows.h>

namespace quen::um::executables::updater {

inline constexpr DWORD confirmation_timeout_ms = 5000;

// True when an elevated instance has already taken the work over.
bool instance_confirmed(HANDLE instance_event, failure_location_id site);

// Waits up to 5000 ms for an elevated instance to confirm its start. A
// time-out is logged and is no failure: the other instance may still come.
void wait_for_confirmation(HANDLE instance_event, failure_location_id site);

} // namespace quen::um::executables::updater
