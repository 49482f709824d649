#pragma once

#include <string>

namespace quen::um::executables::updater {

// The uninstall entry's "InstallLocation", read outside any transaction, so
// it tells what earlier, committed updates wrote. Empty when it is missing,
// not a string, 260 characters or longer, or cannot be read.
std::wstring read_install_location();

} // namespace quen::um::executables::updater
