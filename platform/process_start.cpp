#include "platform/process_start.hpp"

#include "platform/raise.hpp"

namespace quen::um::executables::updater {

process_handles start_process(failure_location_id site, std::wstring command_line,
                              const process_start_options& options)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (options.hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    process_handles started;
    check_last_error(site, CreateProcessW(options.image, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          options.current_folder, &startup, started.put()));
    return started;
}

std::uint32_t wait_for_exit_code(const process_handles& started, failure_location_id wait_site,
                                 failure_location_id exit_code_site)
{
    if (const DWORD waited = WaitForSingleObject(started.process(), INFINITE); waited != WAIT_OBJECT_0) {
        raise_wait_result(wait_site, waited);
    }
    DWORD exit_code = 0;
    check_last_error(exit_code_site, GetExitCodeProcess(started.process(), &exit_code));
    return exit_code;
}

} // namespace quen::um::executables::updater
