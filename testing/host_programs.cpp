#include "testing/host_programs.hpp"

#include <windows.h>

#include <stdexcept>

namespace quen::um::executables::updater::test_support {

child_process start_host_program(const std::wstring& image, const std::string& arguments)
{
    const std::wstring name = std::filesystem::path(image).filename().wstring();
    return start_process(image, name + L" " + std::wstring(arguments.begin(), arguments.end()));
}

} // namespace quen::um::executables::updater::test_support
