#pragma once

#include <windows.h>

namespace quen::um::executables::updater {

// Copies everything from the reader's position to its end into the writer,
// in blocks of 64 KiB. FALSE with the thread's last error set when a read or
// a write fails, a short write included (ERROR_WRITE_FAULT).
bool copy_bytes(HANDLE from, HANDLE to);

} // namespace quen::um::executables::updater
