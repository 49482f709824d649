#include "update/process_start.hpp"

#include "platform/raise.hpp"

namespace quen::um::executables::updater {
namespace {

constexpr failure_location_id create_process_site = 0x2b8e54f1c07d93a6;

} // namespace

owned_process_information start_process(std::wstring command_line, const std::wstring& current_folder)
{
    owned_process_information started;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // No application name: the image is the command line's first token.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, current_folder.c_str(),
                        &startup, started.put())) {
        raise_last_error(create_process_site);
    }
    return started;
}

} // namespace quen::um::executables::updater
