#pragma once

#include <string>

namespace quen::um::executables::updater {

// The SID of the user this process runs as, in its text form ("S-1-5-21-..."),
// or an empty text when the token cannot tell.
std::wstring own_sid_text();

} // namespace quen::um::executables::updater
