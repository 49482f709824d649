#pragma once
// The system's "CrashDumpEnabled" setting: the set-up asks for kernel memory
// dumps (2) and keeps the value it found under the product key, once, so that
// the uninstall can give it back. Registry failures are passed over, unlogged.

namespace quen::um::executables::updater {

// Writes 2 only after the value found is saved (or was saved before): without
// the product key, the user's setting is left as it is.
void enable_kernel_crash_dumps();

// Writes the saved value back, when there is one and it is a kind of dump
// that the system defines (else logs a warning on "purge"); leaves the saved value.
void restore_crash_dump_setting();

} // namespace quen::um::executables::updater
