#pragma once

#include <string>

namespace quen::um::executables::updater {

// The string form of the SID of the user this process runs as; empty when
// the token cannot tell.
std::wstring own_sid_text();

} // namespace quen::um::executables::updater
