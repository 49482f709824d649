#pragma once

#include "branding/product_names.hpp"

#include <windows.h>

#include <optional>

namespace quen::um::executables::updater {

// The identifier of a running "tarvendo-anti-cheat.exe" (exact, case-sensitive
// image name), passing over the one given as `skip`; no value when none runs.
std::optional<DWORD> find_core_process(std::optional<DWORD> skip);

} // namespace quen::um::executables::updater
