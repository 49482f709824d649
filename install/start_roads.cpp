#include "install/start_roads.hpp"

#include "app/installation_paths.hpp"
#include "install/crash_dump_setting.hpp"
#include "install/elevation.hpp"
#include "install/installation_folder_security.hpp"
#include "install/instance_handshake.hpp"
#include "install/scheduled_task.hpp"
#include "install/temp_relaunch.hpp"
#include "install/uninstall_switch.hpp"
#include "install/url_protocol.hpp"
#include "platform/raise.hpp"

#include <filesystem>
#include <system_error>

namespace quen::um::executables::updater {
// The elevated road:
//  1. an event that is already set means another elevated instance has the
//     work: end;
//  2. set the event, which releases the instance that asked for this one;
//     a refused temporary folder ends the road here;
//  3. create the installation folder;
//  4. the set-up, each step safe to repeat because the copy runs it again:
//     folder security, the scheduled task, the URL protocol, crash dumps;
//  5. the relaunch on the uninstall or the update road.
void run_elevated(updater_context context)
{
    if (instance_confirmed(context.instance_event.get(), 0x7d2f9a4c1e06b853)) {
        return;
    }
    check_last_error(0xc8b15e30a9f72d46, SetEvent(context.instance_event.get()));
    // A temporary folder that the user's settings turn into a folder of the
    // machine stops the road here, before the relaunch writes anything there.
    (void)get_temp_folder();

    std::error_code error;
    std::filesystem::create_directories(context.installation_path, error);
    if (error) {
        throw std::filesystem::filesystem_error("create_directories", context.installation_path, error);
    }
    const std::wstring& folder = context.installation_path.native();
    secure_installation_folder(folder);
    register_updater_task(folder);
    register_url_protocol(folder);
    enable_kernel_crash_dumps();

    if (asks_for_uninstall(context.command_line)) {
        run_uninstall_from_temp(context);
    } else {
        run_update_from_temp(context);
    }
}

// The non-elevated road: unless another instance already holds the event,
// ask for an elevated instance and wait for it to confirm. A declined prompt
// or a late instance ends in the logged time-out, not in an error.
void run_unelevated(updater_context context)
{
    if (context.instance_state == instance_existed) {
        return;
    }
    elevate(context.command_line);
    wait_for_confirmation(context.instance_event.get(), 0x0e6a3d98f5c241b7);
}

} // namespace quen::um::executables::updater
