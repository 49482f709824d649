#pragma once

#include <windows.h>

#include <string>

namespace quen::um::executables::updater {

// A REG_SZ value read into a zeroed buffer of MAX_PATH wide characters whose
// whole size is passed, so a longer value is no value. A read that does not
// succeed gives an empty string: the callers treat such values as optional.
std::wstring read_registry_string(HKEY root, const wchar_t* sub_key, const wchar_t* value_name);

} // namespace quen::um::executables::updater
