/*
 * Small helpers for relaunch tests: environment variables set for a scope, wide-text files read
 * and written as raw bytes, and the paths a child uses below its working folder, all derived from
 * child_temp.
 */
#include "testing/install/relaunch_test_support.hpp"

#include "platform/unique_resource.hpp"
#include "testing/file_bytes.hpp"
#include "testing/limited_process.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace quen::um::executables::updater::test_support {

namespace fs = std::filesystem;

// Only the pointer is kept, so the name must outlive the object, as a literal such as
// road_command_line_variable does.
scoped_variable::scoped_variable(const wchar_t* name, const std::wstring& value) : name_(name)
{
    SetEnvironmentVariableW(name, value.c_str());
}

scoped_variable::~scoped_variable()
{
    // The variable is removed, not given back any earlier value.
    SetEnvironmentVariableW(name_, nullptr);
}

std::wstring read_variable(const wchar_t* name)
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    // The length comes back without the terminator. A missing variable gives 0, and a value too
    // long for the buffer gives a larger count; both end as an empty string.
    return std::wstring(buffer.data(), length < buffer.size() ? length : 0);
}

fs::path child_temp(const fs::path& working)
{
    return working / L"temp";
}

void use_child_temp(const fs::path& working)
{
    fs::create_directories(child_temp(working));
    test_support::use_as_temporary_folder(child_temp(working));
}

fs::path expected_copy_path(const fs::path& working)
{
    // For working C:\w and a program tests.exe, this is C:\w\temp\Tarvendo\relaunch\tests.exe.
    return child_temp(working) / L"Tarvendo" / L"relaunch" / fs::path(test_support::this_executable_path()).filename();
}

std::wstring in_quotes(const fs::path& path)
{
    return L"\"" + path.native() + L"\"";
}

void write_text(const fs::path& path, const std::wstring& text)
{
    test_support::write_bytes(path, std::string_view(reinterpret_cast<const char*>(text.data()),
                                                     text.size() * sizeof(wchar_t)));
}

std::wstring read_text(const fs::path& path)
{
    const std::string bytes = test_support::file_bytes(path);
    // The bytes are taken as wchar_t with no byte-order mark, and an odd last byte is dropped.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::string read_log(const fs::path& working)
{
    return test_support::file_bytes(test_support::log_file_in(child_temp(working)));
}

test_support::child_process start_child_with_linked_token(const std::wstring& name, const std::wstring& argument)
{
    const unique_handle limited = test_support::linked_token();
    return test_support::start_child(name, argument, limited.get());
}

} // namespace quen::um::executables::updater::test_support
