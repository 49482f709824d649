#pragma once
// What the tests of the start roads and the relaunch share: children that run
// with a temporary folder of their own (so their log file and relaunch folder
// are theirs), and small readers of what the children left behind.

#include "testing/child_process.hpp"

#include <windows.h>

#include <filesystem>
#include <string>

namespace quen::um::executables::updater::test_support {

// The command line that a child hands to the road it runs, passed through
// the environment, which every process the road starts inherits.
inline constexpr const wchar_t* road_command_line_variable = L"TARVENDO_TEST_ROAD_COMMAND_LINE";

// Sets a variable for this process and the children it starts, and removes it
// when the scope ends.
class scoped_variable {
public:
    scoped_variable(const wchar_t* name, const std::wstring& value);
    ~scoped_variable();
    scoped_variable(const scoped_variable&) = delete;
    scoped_variable& operator=(const scoped_variable&) = delete;

private:
    const wchar_t* name_;
};

std::wstring read_variable(const wchar_t* name);

// The temporary folder of a child under its working folder.
std::filesystem::path child_temp(const std::filesystem::path& working);
void use_child_temp(const std::filesystem::path& working);

// The copy that a relaunch from that temporary folder makes of this program.
std::filesystem::path expected_copy_path(const std::filesystem::path& working);

std::wstring in_quotes(const std::filesystem::path& path);

// Wide text files, as the children write them.
void write_text(const std::filesystem::path& path, const std::wstring& text);
std::wstring read_text(const std::filesystem::path& path);

// The log file of a child's temporary folder; empty when none was written.
std::string read_log(const std::filesystem::path& working);

// This test program in a child mode under this process's linked (limited)
// token: under Wine every process starts elevated, this one does not.
test_support::child_process start_child_with_linked_token(const std::wstring& name, const std::wstring& argument);

} // namespace quen::um::executables::updater::test_support
