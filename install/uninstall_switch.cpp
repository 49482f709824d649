#include "install/uninstall_switch.hpp"

#include "app/command_line.hpp"

#include <algorithm>

namespace quen::um::executables::updater {

bool asks_for_uninstall(const std::wstring& command_line)
{
    // Split, an empty command line gives the program's own path as its only
    // argument; that path is nobody's request.
    const bool has_arguments = std::any_of(command_line.begin(), command_line.end(),
                                           [](wchar_t c) { return c != L' ' && c != L'\t'; });
    if (!has_arguments) {
        return false;
    }
    return split_command_line(command_line).other_arguments.find(uninstall_switch) != std::wstring::npos;
}

} // namespace quen::um::executables::updater
