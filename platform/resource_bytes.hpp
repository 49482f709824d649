#pragma once
// The bytes of a resource built into a module. They stay mapped as long as
// the module is loaded, so nothing is freed.

#include <windows.h>

#include <cstddef>
#include <optional>
#include <span>

namespace quen::um::executables::updater {

// No value when the module has no such resource or it is empty.
std::optional<std::span<const std::byte>> find_resource_bytes(HMODULE module, WORD identifier, const wchar_t* type);

} // namespace quen::um::executables::updater
