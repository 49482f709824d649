#pragma once
// Taking the stored command line apart: the "-u" pairs that a running core
// takes over, and the narrow argument list that the server settings search.

#include <string>
#include <vector>

namespace quen::um::executables::updater {

struct split_arguments {
    // Every argument that is neither "-u" nor the one right after a "-u",
    // joined with single blanks and not re-quoted.
    std::wstring other_arguments;
    // Every "-u" with the argument right after it, joined the same way.
    std::wstring update_arguments;
};

// Both tokenise with CommandLineToArgvW, so an empty command line gives one
// argument: the program's own full path.
split_arguments split_command_line(const std::wstring& command_line);
std::vector<std::string> narrow_command_line_arguments(const std::wstring& command_line);

} // namespace quen::um::executables::updater
