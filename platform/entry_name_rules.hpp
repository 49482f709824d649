#pragma once

#include <string_view>

namespace quen::um::executables::updater {

// True for one component of a path that Windows forbids or takes for
// something else than the name it reads: "..", a trailing '.' or ' ', a
// reserved device name with or without an extension (in any letter case), a
// separator, a control character or one of < > : " | ? * (':' also names a
// stream). The empty name and "." are left to the caller, which may skip
// them or refuse them.
bool is_refused_component(std::wstring_view component) noexcept;

// The same, with the empty name and "." refused too: a name that stands for
// exactly one entry inside a folder, as the system takes it literally.
bool is_plain_entry_name(std::wstring_view component) noexcept;

} // namespace quen::um::executables::updater
