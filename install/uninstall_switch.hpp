#pragma once
// Which road an elevated start takes: the uninstall or the update.

#include <string>

namespace quen::um::executables::updater {

inline constexpr std::wstring_view uninstall_switch = L"--uninstall";

// True when an argument outside the "-u" pairs holds "--uninstall" anywhere,
// case-sensitively. The value after "-u" comes from a clicked URL, so a web
// page could otherwise start an elevated uninstall without a prompt.
bool asks_for_uninstall(const std::wstring& command_line);

} // namespace quen::um::executables::updater
