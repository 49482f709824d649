#pragma once
// The identifier of the current boot of the machine: the same value for every
// process within one boot, another after a restart.

#include <windows.h>

#include <cstddef>

namespace quen::um::executables::updater {

// The boot identifier from the boot environment information of the system
// (NtQuerySystemInformation, class 90). Where the system does not know that
// class (Wine: STATUS_INVALID_INFO_CLASS), the identifier of the host's boot,
// which the host kernel publishes and Wine shows through its Z: drive. Any
// other failure of the query raises ResultException from its NTSTATUS.
GUID boot_identifier();

// Reads the text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hexadecimal, any
// letter case, an optional line end after it) into a GUID; false when the
// text has any other form.
bool parse_boot_identifier_text(const char* text, std::size_t size, GUID& result) noexcept;

} // namespace quen::um::executables::updater
