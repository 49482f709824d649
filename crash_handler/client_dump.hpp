#pragma once
// The minidump of a crashed client, written from outside.

#include "crash_reporting/crash_request.hpp"

#include <windows.h>

namespace quen::um::executables::updater::crash_reporting {

// Writes the client's threads, modules and stacks with the exception of the
// request into file. The request's pointers are the client's own.
bool write_client_dump(HANDLE client, const crash_request& request, HANDLE file);

} // namespace quen::um::executables::updater::crash_reporting
